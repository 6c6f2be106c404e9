test_that("exactly the registered routines are there, in order, with their arities", {
  routines <- getDLLRegisteredRoutines("marlune")
  calls <- routines$.Call
  expect_equal(names(calls), c(
    "call_balance_deviation", "call_balanced", "call_balanced_stratified",
    "call_balanced_stratified_joint", "call_doubly_balanced", "call_doubly_balanced_stratified",
    "call_joint_inclusion", "call_kd_cells", "call_local_mean_forms", "call_local_mean_variance",
    "call_nearest_unsampled", "call_pairwise_variance", "call_pips_from_values", "call_polygon_grid",
    "call_progress",
    "call_spatial_balance_measure", "call_spatially_balanced",
    "call_spatially_balanced_hierarchical", "call_spatially_balanced_prn", "call_unequal",
    "call_unequal_conditional_poisson", "call_unequal_prn"
  ))
  expect_equal(unname(vapply(calls, function(r) r$numParameters, integer(1))),
               c(3L, 4L, 5L, 7L, 6L, 7L, 4L, 3L, 3L, 4L, 3L, 4L, 2L, 5L, 1L, 4L, 5L, 6L, 6L, 4L, 4L,
                 4L))
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  # Dynamic lookup is off: symbols outside the table cannot be reached by name.
  expect_false(is.loaded("handle_result", PACKAGE = "marlune"))
  expect_false(is.loaded("guarded_unequal", PACKAGE = "marlune"))
})

test_that("every routine converts its arguments in its own order, names and kinds", {
  # RV real vector, IV integer vector, RS real scalar, IS integer scalar,
  # TS text scalar, DATA data matrix (converted as a real vector), FN an R
  # function or NULL.
  arguments <- list(
    call_balance_deviation = c(sample = "IV", prob = "RV", data = "DATA"),
    call_balanced = c(prob = "RV", bal_data = "DATA", eps = "RS", method = "TS"),
    call_balanced_stratified = c(prob = "RV", bal_data = "DATA", strata = "IV", eps = "RS",
                                 method = "TS"),
    call_balanced_stratified_joint = c(prob = "RV", data = "DATA", bal_data = "DATA",
                                       strata = "IV", eps = "RS", bucket_size = "IS",
                                       method = "TS"),
    call_doubly_balanced = c(prob = "RV", data = "DATA", bal_data = "DATA", eps = "RS",
                             bucket_size = "IS", method = "TS"),
    call_doubly_balanced_stratified = c(prob = "RV", data = "DATA", bal_data = "DATA",
                                        strata = "IV", eps = "RS", bucket_size = "IS",
                                        method = "TS"),
    call_joint_inclusion = c(prob = "RV", units = "IV", sample_size = "IS", method = "TS"),
    call_kd_cells = c(prob = "RV", data = "DATA", cells = "IS"),
    call_local_mean_forms = c(prob = "RV", data = "DATA", neighbours = "IS"),
    call_local_mean_variance = c(values = "RV", prob = "RV", data = "DATA", neighbours = "IS"),
    call_nearest_unsampled = c(sample = "IV", data = "DATA", k = "IS"),
    call_pairwise_variance = c(values = "RV", prob = "RV", joint = "DATA", method = "TS"),
    call_pips_from_values = c(values = "RV", sample_size = "IS"),
    call_polygon_grid = c(coords = "DATA", ring_ends = "IV", ring_features = "IV",
                          lattice = "RV", max_points = "RS"),
    call_progress = c(callback = "FN"),
    call_spatial_balance_measure = c(sample = "IV", prob = "RV", data = "DATA", method = "TS"),
    call_spatially_balanced = c(prob = "RV", data = "DATA", eps = "RS", bucket_size = "IS",
                                method = "TS"),
    call_spatially_balanced_hierarchical = c(prob = "RV", data = "DATA", sizes = "IV",
                                             eps = "RS", bucket_size = "IS", method = "TS"),
    call_spatially_balanced_prn = c(prob = "RV", data = "DATA", prn = "RV", eps = "RS",
                                    bucket_size = "IS", method = "TS"),
    call_unequal = c(prob = "RV", eps = "RS", method = "TS", max_iter = "IS"),
    call_unequal_conditional_poisson = c(prob = "RV", sample_size = "IS", eps = "RS",
                                         max_iter = "IS"),
    call_unequal_prn = c(prob = "RV", prn = "RV", eps = "RS", method = "TS")
  )
  expect_identical(names(arguments), names(getDLLRegisteredRoutines("marlune")$.Call))
  valid <- list(RV = 0.5, IV = 1L, RS = 1e-12, IS = 1L, TS = "x", DATA = matrix(0.5), FN = NULL)
  # Of the right type but of length 2: a vector passes, a scalar does not.
  pair <- list(RV = c(0.5, 0.5), IV = 1:2, RS = c(1, 1), IS = 1:2, TS = c("a", "b"),
               DATA = matrix(0.5, 2, 1), FN = NULL)
  type <- c(RV = "double", IV = "integer", RS = "double", IS = "integer", TS = "character",
            DATA = "double", FN = "function")
  scalar <- c("RS", "IS", "TS")
  wrong_type <- function(name, kind) {
    sprintf("Argument `r_%s` must be %s, not list", name, type[[kind]])
  }
  for (fn in names(arguments)) {
    kinds <- arguments[[fn]]
    n <- length(kinds)
    for (k in seq_len(n)) {
      # Valid before position k, the probe at k, a list (wrong for every kind) after it.
      args <- function(probe) {
        c(lapply(kinds[seq_len(k - 1)], function(kind) valid[[kind]]), list(probe),
          rep(list(list()), n - k))
      }
      expect_identical(error_text(do.call(call_routine, c(fn, args(list())))),
                       wrong_type(names(kinds)[k], kinds[[k]]), info = paste(fn, k))
      kind <- kinds[[k]]
      if (kind %in% scalar) {
        expect_identical(
          error_text(do.call(call_routine, c(fn, args(pair[[kind]])))),
          sprintf("Argument `r_%s` must be be length 1 of non-missing value", names(kinds)[k]),
          info = paste(fn, k))
      } else if (k < n) {
        expect_identical(error_text(do.call(call_routine, c(fn, args(pair[[kind]])))),
                         wrong_type(names(kinds)[k + 1], kinds[[k + 1]]), info = paste(fn, k))
      }
    }
  }
})

test_that("argument conversion failures name the first failing argument", {
  m <- matrix(c(0, 1), ncol = 1)
  cases <- list(
    list(quote(call_routine("call_pips_from_values", 1:3, 2L)),
         "Argument `r_values` must be double, not integer"),
    list(quote(call_routine("call_pips_from_values", c(1, 2), 2)),
         "Argument `r_sample_size` must be integer, not double"),
    list(quote(call_routine("call_pips_from_values", c(1, 2), c(1L, 2L))),
         "Argument `r_sample_size` must be be length 1 of non-missing value"),
    list(quote(call_routine("call_pips_from_values", c(1, 2), integer(0))),
         "Argument `r_sample_size` must be be length 1 of non-missing value"),
    list(quote(call_routine("call_pips_from_values", c(1, 2), NA_integer_)),
         "Argument `r_sample_size` must be be length 1 of non-missing value"),
    list(quote(call_routine("call_pips_from_values", c(1, 2), TRUE)),
         "Argument `r_sample_size` must be integer, not logical"),
    # A factor is an integer vector underneath but not an integer argument.
    list(quote(call_routine("call_balance_deviation", factor("a"), 0.5, m)),
         "Argument `r_sample` must be integer, not integer"),
    # Only the first failing position is reported.
    list(quote(call_routine("call_unequal", 1:2, 1e-12, 3, 10L)),
         "Argument `r_prob` must be double, not integer"),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), NA_real_, "x", 10L)),
         "Argument `r_eps` must be be length 1 of non-missing value"),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), 1e-12, NA_character_, 10L)),
         "Argument `r_method` must be be length 1 of non-missing value"),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), 1e-12, c("a", "b"), 10L)),
         "Argument `r_method` must be be length 1 of non-missing value"),
    list(quote(call_routine("call_unequal", c(0.5, 0.5), 1e-12, 1, 10L)),
         "Argument `r_method` must be character, not double"),
    list(quote(call_routine("call_spatially_balanced_hierarchical", c(0.5, 0.5), m, 1L,
                            1e-12, 10L, NA_character_)),
         "Argument `r_method` must be be length 1 of non-missing value"),
    # A data frame is a list, not a double matrix.
    list(quote(call_routine("call_spatially_balanced", c(0.5, 0.5), data.frame(x = 1:2),
                            1e-12, 10L, "lpm_2")),
         "Argument `r_data` must be double, not list"),
    list(quote(call_routine("call_doubly_balanced", c(0.5, 0.5), m, "b", 1e-12, 10L, "x")),
         "Argument `r_bal_data` must be double, not character"),
    list(quote(call_routine("call_local_mean_variance", 1, 1, m, 1.5)),
         "Argument `r_neighbours` must be integer, not double")
  )
  for (case in cases) {
    expect_identical(error_text(eval(case[[1]])), case[[2]])
  }
})

test_that("a real scalar that is NaN but not NA passes conversion", {
  # NaN eps reaches the eps check of the routine instead of the conversion.
  set.seed(1)
  expect_identical(
    error_text(call_routine("call_unequal", c(0.5, 0.5), NaN, "poisson", 10L)),
    "invalid value: NaN cannot be NaN")
})

test_that("data matrix arguments must carry a dim attribute", {
  expect_identical(
    error_text(call_routine("call_balance_deviation", 1L, 0.5, c(1, 2))),
    "object is not matrix")
})

test_that("an internal failure prints the diagnostic, raises 'panic happened', and R goes on", {
  msgs <- capture.output(
    e <- error_text(call_routine("call_balance_deviation", 1L, 0.5, zero_row_matrix())),
    type = "message")
  expect_identical(e, "panic happened")
  expect_identical(paste(msgs, collapse = "\n"), paste(
    "panic occured!", "", "Original message:", "    assertion failed: rows > 0", "",
    "Backtrace:", "    (Backtrace is not available on the release build)", sep = "\n"))
  # The failed call leaves nothing behind.
  expect_equal(call_routine("call_pips_from_values", c(1, 1, 2), 2L), c(0.5, 0.5, 1))
})

test_that("raised errors carry no call", {
  cnd <- tryCatch(call_routine("call_pips_from_values", c(1, 0), 1L), error = identity)
  expect_null(conditionCall(cnd))
  expect_identical(conditionMessage(cnd), "invalid value: 0 cannot be 0")
})

test_that("an R error inside a protected R call is reported with R's own message", {
  # Turning warnings into errors makes GetRNGstate raise on a bad seed while
  # the routine runs; the routine resumes R's unwind instead of its own error.
  withr::local_options(warn = 2)
  withr::local_seed(1)
  assign(".Random.seed", "not a seed", envir = globalenv())
  e <- error_text(call_routine("call_unequal", c(0.5, 0.5), 1e-12, "poisson", 10L))
  expect_match(e, "Random.seed", fixed = TRUE)
  expect_match(e, "converted from warning", fixed = TRUE)
  rm(".Random.seed", envir = globalenv())
  # R is unharmed and later calls behave normally.
  expect_equal(call_routine("call_pips_from_values", c(1, 1), 1L), c(0.5, 0.5))
})

test_that("conversion failures leave R's random state untouched", {
  set.seed(42)
  before <- .Random.seed
  error_text(call_routine("call_unequal", 1:2, 1e-12, "poisson", 10L))
  expect_identical(.Random.seed, before)
})

# Regression: compact (ALTREP) arguments were expanded by R where an
# allocation failure would raise an R error across C++ frames; they are read
# under R's unwind protection now, with the same values.
test_that("every routine gives with compact (ALTREP) arguments what it gives with plain ones", {
  n <- 20L
  withr::local_seed(4)
  # R's compact vectors: sequences, sorted vectors (wrappers, also with a
  # dim), deferred strings, and scalars in wrappers (R makes no compact
  # scalar of its own); `plain()` makes an ordinary copy of each.
  wrapped <- function(x) .Internal(wrap_meta(x, 0L, 0L))
  wrapped_matrix <- function(values, ncol) {
    m <- sort(values)
    dim(m) <- c(length(values) %/% ncol, ncol)
    m
  }
  compact <- list(
    prob = sort(rep(c(0.2, 0.3), n / 2)),
    values = as.double(seq_len(n)),
    positions = seq(0, 1, length.out = n),
    data = wrapped_matrix(stats::runif(2 * n), 2L),
    bal = wrapped_matrix(rep(c(0.2, 0.3), n / 2), 1L),
    strata = sort(rep(1:2, n / 2)),
    sample = 3:9,
    sizes = 2:3,
    prn = sort(stats::runif(n)),
    joint = wrapped_matrix(0.04 + 0.01 * stats::runif(n * n), n),
    bucket = wrapped(4L),
    ring_ends = wrapped(n),
    ring_features = wrapped(1L),
    lattice = wrapped(c(0, 0, 0.05, 0.05, 0)),
    max_points = wrapped(1e6),
    max_iter = wrapped(1000L),
    neighbours = wrapped(2L),
    sample_size = wrapped(5L),
    eps = wrapped(1e-12),
    unused_method = as.character(7L),
    lcube = wrapped("lcube"),
    lpm_2 = wrapped("lpm_2"),
    scps = wrapped("scps"),
    local = wrapped("local"),
    voronoi = wrapped("voronoi"),
    brewer = wrapped("brewer"),
    systematic = wrapped("systematic"),
    pareto = wrapped("pareto"),
    lcps = wrapped("lcps"),
    conditional_poisson = wrapped("conditional_poisson"),
    sen_yates_grundy = wrapped("sen_yates_grundy")
  )
  is_altrep <- function(x) {
    grepl("compact|wrapper|deferred", utils::capture.output(.Internal(inspect(x)))[1])
  }
  # seq(0, 1, length.out = n) is compact only in some versions of R.
  expect_true(all(vapply(compact[names(compact) != "positions"], is_altrep, logical(1))))
  plain <- function(x) {
    if (is.character(x)) return(paste0(x))
    y <- x + if (is.integer(x)) 0L else 0
    # Arithmetic keeps the attributes; setting them again on a long vector
    # would wrap it anew.
    if (!identical(attributes(y), attributes(x))) attributes(y) <- attributes(x)
    y
  }
  materialised <- lapply(compact, plain)
  expect_false(any(vapply(materialised, is_altrep, logical(1))))
  calls <- list(
    list("call_balance_deviation", "sample", "prob", "data"),
    list("call_balanced", "prob", "bal", "eps", "unused_method"),
    list("call_balanced_stratified", "prob", "bal", "strata", "eps", "unused_method"),
    list("call_balanced_stratified_joint", "prob", "data", "bal", "strata", "eps", "bucket",
         "lcube"),
    list("call_doubly_balanced", "prob", "data", "bal", "eps", "bucket", "unused_method"),
    list("call_doubly_balanced_stratified", "prob", "data", "bal", "strata", "eps", "bucket",
         "unused_method"),
    list("call_joint_inclusion", "prob", "sample", "sample_size", "conditional_poisson"),
    list("call_kd_cells", "prob", "data", "bucket"),
    list("call_local_mean_forms", "prob", "data", "neighbours"),
    list("call_local_mean_variance", "values", "prob", "data", "neighbours"),
    list("call_local_mean_variance", "positions", "prob", "data", "neighbours"),
    list("call_nearest_unsampled", "sample", "data", "neighbours"),
    list("call_pairwise_variance", "values", "prob", "joint", "sen_yates_grundy"),
    list("call_pips_from_values", "values", "sample_size"),
    list("call_polygon_grid", "data", "ring_ends", "ring_features", "lattice", "max_points"),
    list("call_spatial_balance_measure", "sample", "prob", "data", "local"),
    list("call_spatial_balance_measure", "sample", "prob", "data", "voronoi"),
    list("call_spatially_balanced", "prob", "data", "eps", "bucket", "lpm_2"),
    list("call_spatially_balanced", "prob", "data", "eps", "bucket", "scps"),
    list("call_spatially_balanced_prn", "prob", "data", "prn", "eps", "bucket", "lcps"),
    list("call_spatially_balanced_hierarchical", "prob", "data", "sizes", "eps", "bucket",
         "unused_method"),
    list("call_unequal", "prob", "eps", "brewer", "max_iter"),
    list("call_unequal", "prob", "eps", "systematic", "max_iter"),
    list("call_unequal_conditional_poisson", "prob", "sample_size", "eps", "max_iter"),
    list("call_unequal_prn", "prob", "prn", "eps", "pareto")
  )
  routines <- names(getDLLRegisteredRoutines("marlune")$.Call)
  expect_setequal(c(vapply(calls, `[[`, "", 1), "call_progress"), routines)
  args_of <- function(call, inputs) unname(inputs[unlist(call[-1])])
  for (call in calls) {
    label <- paste(unlist(call), collapse = " ")
    set.seed(9)
    got <- do.call(call_routine, c(call[[1]], args_of(call, compact)))
    after_got <- runif(1)
    set.seed(9)
    expected <- do.call(call_routine, c(call[[1]], args_of(call, materialised)))
    after_expected <- runif(1)
    expect_identical(got, expected, info = label)
    expect_identical(after_got, after_expected, info = label)
  }
})

# The failure the protection is for: a compact vector too large to expand.
test_that("a compact argument that cannot be expanded fails with R's own error, and R goes on", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if(nzchar(Sys.getenv("MARLUNE_VALGRIND")), "valgrind reserves its own memory")
  lib <- dirname(system.file(package = "marlune"))
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(marlune)",
    "big <- as.double(seq_len(4e8))",
    "r <- tryCatch(.Call('call_pips_from_values', big, 2L, PACKAGE = 'marlune'),",
    "              error = function(e) c(class(e)[1], conditionMessage(e)))",
    "cat(r, sep = '\\n')",
    "cat(.Call('call_pips_from_values', c(1, 1, 2), 2L, PACKAGE = 'marlune'), '\\n')"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  # 3 GB of address space: R runs, but 3.2 GB for the expansion fail.
  out <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 3000000; R_LIBS=%s %s %s",
                                                   shQuote(lib), shQuote(rscript),
                                                   shQuote(script)))),
                 stdout = TRUE, stderr = TRUE)
  expect_identical(out[1], "simpleError")
  expect_match(out[2], "cannot allocate", fixed = TRUE)
  expect_identical(trimws(out[3]), "0.5 0.5 1")
})
