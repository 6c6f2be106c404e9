# Shared helpers of the R tests.

# The registered routines, called as the package's R code calls them.
routine <- function(name) getNativeSymbolInfo(name, "marlune")

call_routine <- function(name, ...) .Call(routine(name), ...)

# The message of the error that `expr` raises.
error_text <- function(expr) {
  tryCatch({
    expr
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# The condition that `expr` raises (NULL when it raises none).
condition_of <- function(expr) tryCatch({
  expr
  NULL
}, error = identity)

# A condition of the package's classes, with its kind, message, argument
# and unit.
expect_marlune_condition <- function(e, kind, message, argument = NULL, unit = NULL) {
  expect_s3_class(e, "marlune_error")
  expect_identical(class(e), c(paste0("marlune_error_", kind), "marlune_error", "error",
                               "condition"))
  expect_identical(e$kind, kind)
  expect_identical(conditionMessage(e), message)
  expect_null(conditionCall(e))
  expect_identical(e$argument, argument)
  expect_identical(e$unit, unit)
}

# A zero-row matrix: reading it breaks the matrix invariant (rows > 0).
zero_row_matrix <- function() structure(numeric(0), dim = c(0L, 0L))

# TRUE when every frequency lies within `z` binomial standard deviations.
within_binomial <- function(freq, p, reps, z = 4.5) {
  sd <- sqrt(p * (1 - p) / reps)
  all(abs(freq - p) <= z * sd + 1e-12)
}

# valgrind computes long doubles in double precision: R's sum() then adds less
# exactly, and R prints the last digit of some numbers differently (1e-300 as
# 9.99999999999999e-301). tools/valgrind.sh sets MARLUNE_VALGRIND.
skip_under_valgrind <- function() {
  skip_if(nzchar(Sys.getenv("MARLUNE_VALGRIND")), "valgrind computes long doubles in double precision")
}

# A frame whose sum a fixed-size design finds whole only within rounding,
# by more than its small units' probabilities: 2 10^5 units at 1, 10^5 small
# units at 4e-5 (4 of them in a sample, on average) and 10^4 at 6e-4, in a
# shuffled order; n = 200010. Added up in unit order the sum misses n by
# about 4e-7, where the doubles next to n are 2.9e-11 apart: no eps below
# that accepts it as it is, and an eps widened to the bound of that
# rounding (5.5e-5) would decide every small unit as 0. The units at 1 keep
# the designs fast: none of them is drawn.
frame_with_small_units <- function() {
  p <- c(rep(1, 2e5), rep(4e-5, 1e5), rep(6e-4, 1e4))
  p[withr::with_seed(1, sample(length(p)))]
}

# Expects the units of probability `p_small` to be taken, over the samples
# in `samples` (a list of unit numbers), as often as their probabilities
# say: within `z` standard deviations of a binomial count (in a fixed-size
# design the units' inclusions are negatively correlated, so the bound is
# conservative).
expect_small_units_drawn <- function(samples, prob, p_small, label, z = 4.5) {
  small <- prob == p_small
  count <- sum(vapply(samples, function(s) sum(small[s]), numeric(1)))
  expected <- length(samples) * sum(small) * p_small
  sd <- sqrt(expected * (1 - p_small))
  expect_true(abs(count - expected) <= z * sd,
              label = sprintf("%s: %d small units taken, %.1f expected", label, count, expected))
}

# A frame of 60 plots with unequal probabilities summing to 12.
survey_frame <- function() {
  withr::with_seed(21, {
    frame <- data.frame(east = runif(60, 0, 600), north = runif(60, 0, 400),
                        area = runif(60, 1, 6), region = rep(c("a", "b", "c"), 20))
    frame$volume <- 10 * frame$area + rnorm(60, 0, 3)
    prob <- inclusion_probabilities(frame$area, 12)
    list(frame = frame, prob = prob)
  })
}

# A square polygon with its lower left corner at (x0, y0) and side a.
square <- function(x0, y0, a) {
  sf::st_polygon(list(cbind(x0 + c(0, a, a, 0, 0), y0 + c(0, 0, a, a, 0))))
}

# Bad permanent random numbers for four units and the message each gives,
# the same for every design that takes `prn`.
bad_prn_cases <- function() {
  list(
    list(c(0.1, 0.2, 0.3), "`prn` must have one value per unit (4, as `prob`), not 3"),
    list(c(0.1, NA, 0.3, 0.4), "`prn` must not be missing: unit 2 is NA"),
    list(c(0.1, 0.2, 1, 0.4), "`prn` must be strictly between 0 and 1: unit 3 is 1"),
    list(c(0, 0.2, 0.3, 0.4), "`prn` must be strictly between 0 and 1: unit 1 is 0"),
    list(c(0.1, 0.2, 0.3, NaN), "`prn` must not be missing: unit 4 is NaN"),
    list(c(0.1, 0.2, 0.3, -Inf), "`prn` must be strictly between 0 and 1: unit 4 is -Inf"),
    list(letters[1:4], "`prn` must be numeric, not a character vector")
  )
}
