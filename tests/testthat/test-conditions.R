# The errors of the routines and the R functions as conditions: classes and
# fields, caught by class.

test_that("each kind of routine failure arrives with its class, argument and unit", {
  x2 <- matrix(c(1, 2, 3, 4), ncol = 1)
  cases <- list(
    # Conversion of the arguments.
    list(quote(call_routine("call_unequal", 1:2, 1e-12, "poisson", 10L)), "wrong_type",
         "Argument `r_prob` must be double, not integer", "r_prob", NULL),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), 1e-12, "poisson", NA_integer_)),
         "not_single_value", "Argument `r_max_iter` must be be length 1 of non-missing value",
         "r_max_iter", NULL),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), c(1e-12, 1), "poisson", 10L)),
         "not_single_value", "Argument `r_eps` must be be length 1 of non-missing value",
         "r_eps", NULL),
    list(quote(call_routine("call_balance_deviation", 1L, 0.5, c(1, 2))), "wrong_type",
         "object is not matrix", NULL, NULL),
    # The probabilities and eps: the first bad unit, by its number.
    list(quote(call_routine("call_unequal", c(0.2, 0.4, 1.5, 2), 1e-12, "poisson", 10L)),
         "invalid_range", "invalid range: 1.5 must be in the closed range [0, 1]", "r_prob", 3L),
    list(quote(call_routine("call_unequal", c(0.2, NaN), 1e-12, "poisson", 10L)),
         "invalid_value", "invalid value: NaN cannot be NaN", "r_prob", 2L),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), 1, "poisson", 10L)),
         "invalid_value", "invalid value: 1 cannot be 1", "r_eps", NULL),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), -1, "poisson", 10L)),
         "invalid_range", "invalid range: -1 must be in the closed range [0, 1]", "r_eps", NULL),
    # Counts, sizes, data.
    list(quote(call_routine("call_pips_from_values", c(1, 0), 1L)), "invalid_value",
         "invalid value: 0 cannot be 0", NULL, NULL),
    list(quote(call_routine("call_pips_from_values", c(1, 2), -1L)), "invalid_range",
         "value must be non-negative", NULL, NULL),
    list(quote(call_routine("call_spatially_balanced", rep(0.5, 3), x2, 1e-12, 4L, "lpm_2")),
         "invalid_size", "invalid size: 4 must be 3", NULL, NULL),
    list(quote(call_routine("call_spatially_balanced", rep(0.5, 4), matrix(c(1, 2, NaN, 4)),
                            1e-12, 4L, "lpm_2")),
         "not_finite", "spreading data must be finite: row 3, column 1 is NaN", "r_data", 3L),
    list(quote(call_routine("call_balanced", rep(0.5, 4), matrix(c(1, 2, 3, -Inf)), 1e-12, "")),
         "not_finite", "balancing data must be finite: row 4, column 1 is -inf", "r_bal_data",
         4L),
    list(quote(call_routine("call_unequal_prn", rep(0.5, 3), c(0.2, 1, 0.3), 1e-12, "poisson")),
         "invalid_range", "permanent random number 2 must be in the open range (0, 1), not 1",
         "r_prn", 2L),
    list(quote(call_routine("call_spatially_balanced", rep(0.5, 4), x2, 1e-12, 0L, "lpm_2")),
         "invalid_range", "value must be positive", NULL, NULL),
    # Designs.
    list(quote(call_routine("call_unequal_conditional_poisson", rep(0.01, 10), 9L, 1e-12, 3L)),
         "max_iterations", "max iterations (3) reached", NULL, NULL),
    list(quote(call_routine("call_balance_deviation", 1L, 0.5, zero_row_matrix())),
         "internal", "panic happened", NULL, NULL)
  )
  for (case in cases) {
    capture.output(e <- condition_of(eval(case[[1]])), type = "message")
    expect_marlune_condition(e, case[[2]], case[[3]], case[[4]], case[[5]])
  }
})

test_that("R functions pass the routines' conditions on with their class", {
  withr::local_seed(1)
  p <- rep(0.01, 10)
  hint <- paste0("no Poisson sample of size 9 found in `max_iter` = 5 attempts; raise ",
                 "`max_iter` (for example max_iter = 50) or check that the wanted size is ",
                 "likely under `prob`")
  e <- condition_of(conditional_poisson(p, 9, max_iter = 5))
  expect_marlune_condition(e, "max_iterations", hint, "max_iter")
  # Within strata the message names the stratum, and the condition keeps its
  # class and says which stratum.
  e <- condition_of(conditional_poisson(c(rep(0.5, 4), p), c(a = 2, b = 9), max_iter = 5,
                                        strata = rep(c("a", "b"), c(4, 10))))
  expect_marlune_condition(e, "max_iterations", paste0("in stratum \"b\": ", hint), "max_iter")
  expect_identical(e$stratum, "b")
  # Caught by class, not by text: other handlers are not asked.
  got <- tryCatch(conditional_poisson(p, 9, max_iter = 5),
                  marlune_error_invalid_range = function(e) "range",
                  marlune_error_max_iterations = function(e) "iterations",
                  error = function(e) "other")
  expect_identical(got, "iterations")
})

test_that("the R functions' own argument checks are conditions that name the argument", {
  # Fault guarded: a check of the R layer that users could only match by text.
  p <- rep(0.5, 4)
  cases <- list(
    list(quote(conditional_poisson(rep(0.01, 10), 10)), "n"),
    list(quote(lpm2(p, cbind(1:3))), "x"),
    list(quote(brewer(c(0.5, NA))), "prob"),
    list(quote(cube(p, cbind(p), eps = 2)), "eps"),
    list(quote(lpm2(p, cbind(1:4), strata = c("a", "b", NA, "a"))), "strata")
  )
  for (case in cases) {
    e <- condition_of(eval(case[[1]]))
    expect_s3_class(e, c("marlune_error_argument", "marlune_error", "error", "condition"),
                    exact = TRUE)
    expect_identical(e$kind, "argument")
    expect_identical(e$argument, case[[2]], label = deparse(case[[1]]))
    expect_null(conditionCall(e))
  }
})

test_that("a stratum's unit becomes the unit number in the whole frame", {
  # Faults guarded: a unit counted within its stratum, or the class lost.
  draw <- function(p, x, e) call_routine("call_spatially_balanced", p, x, e, 4L, "lpm_2")
  strata <- c("a", "b", "a", "b", "b", "a")
  x <- cbind(c(1, 2, 3, 4, NaN, 6))
  e <- condition_of(marlune:::draw_by_stratum(rep(0.5, 6), strata, draw, x = x))
  # Unit 5 is the third unit of stratum "b"; the message keeps the stratum's row.
  expect_marlune_condition(
    e, "not_finite", "in stratum \"b\": spreading data must be finite: row 3, column 1 is NaN",
    "r_data", 5L)
  expect_identical(e$stratum, "b")
  plain <- marlune:::in_part(simpleError("`n` is too large"), "stratum", "north", 1:3)
  expect_identical(class(plain), c("simpleError", "error", "condition"))
  expect_identical(conditionMessage(plain), "in stratum \"north\": `n` is too large")
})

test_that("an R error inside a call stays R's own condition", {
  withr::local_options(warn = 2)
  withr::local_seed(1)
  assign(".Random.seed", "not a seed", envir = globalenv())
  e <- condition_of(call_routine("call_unequal", c(0.5, 0.5), 1e-12, "poisson", 10L))
  rm(".Random.seed", envir = globalenv())
  expect_false(inherits(e, "marlune_error"))
  expect_match(conditionMessage(e), "Random.seed", fixed = TRUE)
})
