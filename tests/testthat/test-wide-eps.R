# Designs with a tolerance wide enough to decide units without a draw.

test_that("Brewer's design ends when eps has decided every unit", {
  # Guards against "panic happened" when draws are due but no unit is undecided.
  withr::local_seed(1)
  before <- .Random.seed
  expect_identical(call_routine("call_unequal", c(0.5, 0.5), 0.5, "brewer", 1L), integer(0))
  expect_identical(call_routine("call_unequal", c(0.75, 0.5, 0.25, 0.5), 0.5, "brewer", 1L), 1L)
  # No uniform was drawn.
  expect_identical(.Random.seed, before)
})

test_that("the hierarchical design refuses a whole sample that misses the sum of the sizes", {
  # Guards against "panic happened" and a result with more rows than the sizes.
  x <- matrix(as.double(1:6))
  hier <- function(prob, sizes) {
    call_routine("call_spatially_balanced_hierarchical", prob, x, sizes, 0.3, 10L, "")
  }
  withr::local_seed(1)
  expect_identical(
    error_text(hier(c(0.5, 0.5, 0.25, 0.25, 0.25, 0.25), c(2L, 0L))),
    paste("the whole sample has 1 units but the sizes (2, 0) add up to 2: eps 0.3 decides",
          "units within eps of 0 or 1 without a draw; a smaller eps keeps the sample size"))
  # Every pivotal pair of 0.35s reaches 0.7 = 1 - eps, so three units are in.
  expect_match(error_text(hier(rep(0.35, 6), c(1L, 1L))),
               "the whole sample has 3 units but the sizes (1, 1) add up to 2", fixed = TRUE)
  # Guards against "panic happened" when a group misses its size under a wide eps.
  groups <- vapply(1:30, function(i) {
    tryCatch(paste(tabulate(hier(c(rep(1, 5), 0), c(2L, 3L))[, 2] + 1L), collapse = " "),
             error = conditionMessage)
  }, "")
  refused <- paste("a group has 3 units but its size is 2 (sizes 2, 3): eps 0.3 decides",
                   "units within eps of 0 or 1 without a draw; a smaller eps keeps the group sizes")
  expect_setequal(unique(groups), c("2 3", refused))
  # With a narrow eps the same sizes are drawn as before.
  m <- call_routine("call_spatially_balanced_hierarchical", rep(1 / 3, 6), x, c(1L, 1L), 1e-12,
                    10L, "")
  expect_identical(dim(m), c(2L, 2L))
})

test_that("every R design refuses an eps of 0.5 or more, naming eps, before any draw", {
  # Regression: such an eps decided every unit without a draw, with a warning
  # only: every probability is within 0.5 of 0 or of 1.
  prob <- rep(0.5, 8)
  x <- cbind(1:8, 8:1)
  bal <- cbind(prob, 1:8)
  strata <- rep(1:2, each = 4)
  calls <- list(
    quote(poisson_design(prob, eps = e)), quote(rpm(prob, eps = e)), quote(spm(prob, eps = e)),
    quote(cps(prob, eps = e)), quote(systematic(prob, eps = e)),
    quote(systematic_random_order(prob, eps = e)), quote(brewer(prob, eps = e)),
    quote(pareto(prob, eps = e)), quote(pareto(prob, eps = e, prn = (1:8) / 9)),
    quote(sampford(prob, eps = e)), quote(conditional_poisson(prob, 4, eps = e)),
    quote(brewer(prob, eps = e, strata = strata)),
    quote(lpm2(prob, x, eps = e)), quote(lpm1(prob, x, eps = e)), quote(lpm1s(prob, x, eps = e)),
    quote(scps(prob, x, eps = e)), quote(lcps(prob, x, eps = e)),
    quote(hlpm2(prob, x, sizes = c(2, 2), eps = e)),
    quote(cube(prob, bal, eps = e)), quote(lcube(prob, x, bal, eps = e)),
    quote(cube_stratified(prob, bal, strata, eps = e)),
    quote(lcube_stratified(prob, x, bal, strata, eps = e))
  )
  withr::local_seed(12)
  before <- .Random.seed
  for (e in c(0.5, 0.75, 0.999)) {
    text <- sprintf(paste0("`eps` must be below 0.5, not %s: every probability is within %s of 0 ",
                           "or 1, so every unit would be decided without a draw; the default is 1e-12"),
                    e, e)
    for (call in calls) {
      err <- tryCatch(eval(call), error = identity)
      expect_s3_class(err, "marlune_error_argument")
      expect_identical(err$argument, "eps", label = deparse(call))
      expect_identical(conditionMessage(err), text, label = deparse(call))
    }
  }
  expect_identical(.Random.seed, before)
  # Just below, a warning and a sample.
  expect_warning(s <- lpm2(prob, x, eps = 0.45), "`eps` is 0.45")
  expect_length(s, 4L)
})
