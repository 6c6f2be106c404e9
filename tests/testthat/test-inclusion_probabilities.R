test_that("sizes give capped probabilities summing to n", {
  cases <- list(
    list(c(1, 1, 1, 1), 2L, c(0.5, 0.5, 0.5, 0.5)),
    list(c(10, 1, 1), 2L, c(1, 0.5, 0.5)),
    list(c(1, 2, 3), 0L, c(0, 0, 0)),
    list(numeric(0), 3L, numeric(0)),
    # More wanted than units: all ones, without looking at the sizes.
    list(c(-1, 5), 3L, c(1, 1))
  )
  for (case in cases) {
    expect_identical(call_routine("call_pips_from_values", case[[1]], case[[2]]), case[[3]])
  }
  x <- c(5, 12, 3, 40, 8, 1)
  p <- inclusion_probabilities(x, 3)
  expect_equal(sum(p), 3)
  expect_true(all(p >= 0 & p <= 1))
})

test_that("sizes near the largest double give the probabilities of their proportions", {
  # Regression: their sum overflowed, and every probability came out 0 or 1.
  expect_identical(inclusion_probabilities(c(1.7e308, 1.7e308), 1), c(0.5, 0.5))
  p <- inclusion_probabilities(rep(1e308, 30), 8)
  expect_equal(p, rep(8 / 30, 30))
  expect_equal(sum(p), 8)
  expect_identical(inclusion_probabilities(c(1.5e308, 1e307, 1e307), 2), c(1, 0.5, 0.5))
  # Scaling is exact: the same probabilities as sizes of ordinary magnitude.
  x <- c(5, 12, 3, 40, 8, 1)
  expect_identical(inclusion_probabilities(x * 2^1000, 3), inclusion_probabilities(x, 3))
})

test_that("bad sizes and sample sizes fail with their messages", {
  cases <- list(
    list(c(1, 0, 2), 1L, "invalid value: 0 cannot be 0"),
    list(c(1, -3), 1L, "invalid range: -3 must be in the closed range [0, inf]"),
    # The sample size is checked before the sizes.
    list(c(1, -3), -1L, "value must be non-negative"),
    list(numeric(0), -2L, "value must be non-negative")
  )
  for (case in cases) {
    expect_identical(error_text(call_routine("call_pips_from_values", case[[1]], case[[2]])),
                     case[[3]])
  }
})

test_that("inclusion_probabilities() coerces friendly input", {
  want <- c(1, 0.5, 0.5)
  expect_identical(inclusion_probabilities(c(10L, 1L, 1L), 2), want)
  expect_identical(inclusion_probabilities(data.frame(size = c(10, 1, 1)), 2L), want)
  expect_identical(inclusion_probabilities(matrix(c(10, 1, 1)), 2), want)
  expect_error(inclusion_probabilities(c("a", "b"), 1), "must be numeric")
  expect_error(inclusion_probabilities(c(1, 2), 1.5), "`n` must be a single whole number")
  expect_error(inclusion_probabilities(c(1, 2), -1), "`n` must be at least 0, not -1")
  expect_error(inclusion_probabilities(cbind(1:3, 1:3), 1), "not an array of dimensions 3 x 2")
  expect_error(inclusion_probabilities(data.frame(a = 1, b = 2), 1), "one-column")
})

test_that("the inputs are not modified and the random state is not touched", {
  x <- c(10, 1, 1)
  copy <- x + 0
  set.seed(3)
  before <- .Random.seed
  inclusion_probabilities(x, 2)
  expect_identical(x, copy)
  expect_identical(.Random.seed, before)
})

test_that("non-finite sizes are refused, naming the first bad unit", {
  # Guards against an NA size turning the sample into a census, and an
  # infinite one taking the whole sample size.
  size <- c(2, 3, 5, 1, 4, 2, 6, 3, 1, NA, Inf)
  cases <- list(
    list(size, "`size` must be finite: unit 10 is NA"),
    list(c(1, NaN, NA), "`size` must be finite: unit 2 is NaN"),
    list(c(1, 2, Inf), "`size` must be finite: unit 3 is Inf"),
    list(c(1, -Inf), "`size` must be finite: unit 2 is -Inf"),
    list(c(1, 0, -3, -1), "`size` must not be negative: unit 3 is -3")
  )
  for (case in cases) {
    expect_identical(error_text(inclusion_probabilities(case[[1]], 2)), case[[2]])
  }
})

test_that("zero sizes get probability 0 and the others share n", {
  # Guards against zero sizes failing with "invalid value: 0 cannot be 0".
  size <- c(0, 10, 1, 0, 1, 0)
  expect_identical(inclusion_probabilities(size, 2), c(0, 1, 0.5, 0, 0.5, 0))
  expect_identical(inclusion_probabilities(size, 0), numeric(6))
  # More wanted than positive sizes: each positive unit is certain.
  expect_identical(inclusion_probabilities(c(0, 3, 0, 1), 3), c(0, 1, 0, 1))
  expect_identical(inclusion_probabilities(c(0, 0), 1), c(0, 0))
  # A zero size is never sampled by a design.
  withr::local_seed(6)
  p <- inclusion_probabilities(c(0, 2, 3, 0, 5, 1, 4), 3)
  for (r in 1:20) expect_false(any(c(1L, 4L) %in% brewer(p)))
})

test_that("a sample size above the number of units is refused, naming n", {
  # Regression: n > N gave N ones, which sum to N, without a word.
  cases <- list(
    list(size = c(3, 1, 2), n = 4),
    list(size = c(3, 1, 2), n = 4, certain = 1),
    list(size = 1:10, n = 11)
  )
  for (case in cases) {
    e <- tryCatch(do.call(inclusion_probabilities, case), error = identity)
    expect_s3_class(e, "marlune_error_argument")
    expect_identical(e$argument, "n")
    expect_identical(conditionMessage(e), sprintf(paste0(
      "`n` must be at most the number of units (%d), not %d: a sample without replacement ",
      "holds each unit at most once"), length(case$size), case$n))
  }
  # Up to N, as before: all units, and units of size 0 count among them.
  expect_identical(inclusion_probabilities(c(3, 1, 2), 3), c(1, 1, 1))
  expect_identical(inclusion_probabilities(c(3, 0, 2), 3), c(1, 0, 1))
  expect_identical(inclusion_probabilities(numeric(0), 0), numeric(0))
})
