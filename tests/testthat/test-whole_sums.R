# Sums of probabilities made whole for the fixed-size designs.

test_that("a sum whole only by rounding is made whole on the units farthest from 0 and 1, under the given eps", {
  # Regression: the sum's rounding bound was passed on as eps, and the
  # routines then decided every unit below it as 0 without a draw.
  sequential_sum <- marlune:::sequential_sum
  whole_sum <- marlune:::whole_sum
  # Each frame with the eps values under which its sum in unit order is not
  # whole as it is.
  frames <- list(
    small_units = list(p = frame_with_small_units(), eps = c(1e-12, 0)),
    proportional = list(p = withr::with_seed(2, inclusion_probabilities(rexp(2e5), 5000)),
                        eps = c(1e-12, 0)),
    equal = list(p = rep(0.01, 1e5), eps = c(1e-12, 0)),
    thirds = list(p = rep(1 / 3, 3e4), eps = c(1e-12, 0)),
    # n = 1: the sum lies below 1, where the doubles are twice as dense.
    one_unit = list(p = withr::with_seed(3, inclusion_probabilities(rexp(1e5), 1)), eps = 0),
    power_of_two = list(p = withr::with_seed(4, inclusion_probabilities(runif(1e5), 4096)),
                        eps = c(1e-12, 0)),
    # The unit farthest from 0 and 1 comes first in unit order, so every
    # later partial sum moves with it.
    best_first = list(p = c(0.5, 0.5, withr::with_seed(5, inclusion_probabilities(runif(2e5), 2000))),
                      eps = c(1e-12, 0))
  )
  for (name in names(frames)) {
    p <- frames[[name]]$p
    s <- sequential_sum(p)
    n <- round(s)
    for (eps in frames[[name]]$eps) {
      label <- sprintf("%s, eps = %g", name, eps)
      expect_gt(abs(s - n), eps, label = label)
      whole <- whole_sum(p, eps, "brewer")
      expect_identical(whole[c("n", "eps")], list(n = as.integer(n), eps = eps), label = label)
      # The units farthest from 0 and 1 take the difference, the first of
      # them alone when that changes it by at most a hundred-thousandth of
      # its distance from 0 or 1, else shared out in equal parts.
      room <- pmin(p - eps, 1 - eps - p)
      moved <- which(whole$prob != p)
      expect_setequal(moved, order(room, decreasing = TRUE)[seq_along(moved)])
      change <- whole$prob[moved] - p[moved]
      expect_equal(sum(change), n - s, tolerance = 1e-6, label = label)
      expect_true(all(abs(change) <= 1.01e-5 * room[moved]), label = label)
      expect_identical(length(moved) == 1L, abs(n - s) <= 1e-5 * max(room), label = label)
      # ... and the routines' sum, in unit order, is then whole: exactly, as
      # no other double lies within eps of n.
      expect_identical(sequential_sum(whole$prob), n, label = label)
    }
  }
})

test_that("a difference that the first unit cannot settle is settled on the last undecided unit", {
  # Guards against moves that never land: here a rounding tie after unit 6006
  # breaks the other way whenever that unit moves by an odd number of
  # spacings, so its sum in unit order steps over 1000 and back; after the
  # last undecided unit nothing is left to round.
  p <- withr::with_seed(2, inclusion_probabilities(rexp(1e4), 1000))
  s <- marlune:::sequential_sum(p)
  expect_gt(abs(s - 1000), 0)
  moved <- p
  for (step in 1:4) moved[6006] <- moved[6006] - (marlune:::sequential_sum(moved) - 1000)
  expect_false(marlune:::sequential_sum(moved) == 1000)
  whole <- marlune:::whole_sum(p, 0)
  last <- max(which(p > 0 & p < 1))
  expect_identical(which(whole$prob != p), c(which.max(pmin(p, 1 - p)), last))
  expect_identical(which.max(pmin(p, 1 - p)), 6006L)
  expect_lt(abs(whole$prob[last] - p[last]), 4 * .Machine$double.eps * 1000)
  expect_identical(marlune:::sequential_sum(whole$prob), 1000)
})

test_that("a sum that is whole within eps, or not whole at all, is left as it is", {
  whole_sum <- marlune:::whole_sum
  expect_identical(whole_sum(c(0.3, 0.7, 0.5, 0.5), 0), list(n = 2L, eps = 0))
  p <- rep(0.01, 1e4)
  # Whole within an eps of 1e-9 as the routines add it: no unit moves.
  expect_gt(abs(marlune:::sequential_sum(p) - 100), 1e-12)
  expect_identical(whole_sum(p, 1e-9), list(n = 100L, eps = 1e-9))
  expect_null(whole_sum(c(p, 1e-6), 1e-12))
  # A test of the sum alone moves nothing.
  expect_identical(whole_sum(p, 0, absorb = FALSE), list(n = 100L, eps = 0))
})

test_that("a rounding difference that no undecided unit can take is an error naming the design", {
  whole_sum <- marlune:::whole_sum
  near_one <- rep(1 - 1e-13, 1e4)
  cases <- list(
    # Every unit is within eps of 1.
    list(p = near_one, eps = 1e-12),
    # The one undecided unit would fall below 0: the sum is above 10000.
    list(p = c(rep(1e-13, 1e4), rep(1, 1e4), 5e-10), eps = 1e-12),
    # The one undecided unit would change by more than a thousandth.
    list(p = c(near_one, 1e-10), eps = 1e-12)
  )
  for (case in cases) {
    e <- tryCatch(whole_sum(case$p, case$eps, "pareto"), error = identity)
    expect_s3_class(e, "marlune_error_argument")
    expect_match(conditionMessage(e), paste0(
      "^`sum\\(prob\\)` must be a whole number for pareto\\(\\): added up in unit order it is ",
      "(9999\\.99999999|10000\\.0000000).*, off 10000 by .*, which is rounding, but no unit ",
      "strictly between `eps` and 1 - `eps` can take that difference"))
  }
  # With an undecided unit that can take it, the sum is made whole.
  p <- c(near_one, 0.5, 0.5)
  expect_identical(marlune:::sequential_sum(whole_sum(p, 1e-12)$prob), 10001)
  expect_error(pareto(near_one), "for pareto()", fixed = TRUE, class = "marlune_error_argument")
})
