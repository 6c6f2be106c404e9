# Coordinated samples through permanent random numbers: scps() and lcps()
# with `prn`, and the helpers of the usual schemes.

# ---- scps() and lcps() with prn ---------------------------------------------

test_that("scps() and lcps() with prn decide units by their numbers, worked by hand", {
  cases <- list(
    # Units at 0, 1, 2, 3, all 0.5, decided in row order: unit 1 is in (0.3)
    # and pushes unit 2 to 0; unit 3 is out (0.9) and lifts unit 4 to 1.
    list(scps, rep(0.5, 4), c(0, 1, 2, 3), c(0.3, 0.9, 0.9, 0.6), c(1L, 4L)),
    # The same numbers but unit 1 out (0.7): unit 2 goes to 1, and unit 3
    # (0.2) is in, which drops unit 4.
    list(scps, rep(0.5, 4), c(0, 1, 2, 3), c(0.7, 0.9, 0.2, 0.6), c(2L, 3L)),
    # lcps: units at 0, 2, 3, 10 have squared radii 4, 1, 1, 49; units 2
    # and 3 tie and the first row is taken: in (0.4), unit 3 drops to 0.
    # Of units 1 and 4, the first row again: out (0.6), unit 4 goes to 1.
    list(lcps, rep(0.5, 4), c(0, 2, 3, 10), c(0.6, 0.4, 0.7, 0.2), c(2L, 4L)),
    list(lcps, rep(0.5, 4), c(0, 2, 3, 10), c(0.3, 0.8, 0.1, 0.1), c(1L, 3L)),
    # One unit left to decide: it is in exactly when its number is below
    # its probability.
    list(scps, c(1, 0, 0.4), c(0, 1, 2), c(0.5, 0.5, 0.39), c(1L, 3L)),
    list(scps, c(1, 0, 0.4), c(0, 1, 2), c(0.5, 0.5, 0.41), 1L),
    list(lcps, c(1, 0, 0.4), c(0, 1, 2), c(0.5, 0.5, 0.39), c(1L, 3L))
  )
  for (case in cases) {
    expect_identical(case[[1]](case[[2]], case[[3]], prn = case[[4]], bucket_size = 1),
                     case[[5]])
  }
})

test_that("with prn nothing is drawn: .Random.seed stays, and absent stays absent", {
  withr::local_seed(31)
  x <- as.matrix(expand.grid(1:12, 1:10))
  N <- nrow(x)
  u <- runif(N)
  # Equal probabilities on a grid: lcps meets ties at every step.
  p <- rep(0.1, N)
  h <- rep(c("a", "b", "c"), length.out = N)
  runs <- list(
    scps = function() scps(p, x, prn = u),
    lcps = function() lcps(p, x, prn = u),
    scps_strata = function() scps(p, x, strata = h, prn = u),
    lcps_strata = function() lcps(p, x, strata = h, prn = u),
    error = function() error_text(lcps(p, x, prn = c(u[-1], 1)))
  )
  for (name in names(runs)) {
    before <- .Random.seed
    runs[[name]]()
    expect_identical(.Random.seed, before, label = name)
    rm(".Random.seed", envir = globalenv())
    runs[[name]]()
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE), label = name)
    assign(".Random.seed", before, envir = globalenv())
  }
})

test_that("the sample depends on prn, prob and x alone, not on R's seed", {
  withr::local_seed(32)
  x <- cbind(runif(150), runif(150))
  u <- runif(150)
  p <- inclusion_probabilities(rgamma(150, 2), 15)
  for (design in list(scps, lcps)) {
    a <- withr::with_seed(1, design(p, x, prn = u))
    b <- withr::with_seed(2, design(p, x, prn = u))
    expect_identical(a, b)
    # Other numbers give another sample.
    expect_false(identical(a, design(p, x, prn = prn_shift(u, 0.5))))
  }
})

test_that("scps() and lcps() with fresh numbers keep the inclusion probabilities", {
  withr::local_seed(33)
  N <- 12
  x <- cbind(rep(0:3, 3) + runif(N, 0, 0.3), rep(0:2, each = 4) + runif(N, 0, 0.3))
  p <- 4 * rep(1:4, 3) / 30
  h <- rep(c("a", "b"), each = 6)
  ph <- inclusion_probabilities(rep(1:3, 4), c(a = 2, b = 3), strata = h)
  reps <- 3000
  runs <- list(
    scps = function(u) scps(p, x, prn = u, bucket_size = 2),
    lcps = function(u) lcps(p, x, prn = u, bucket_size = 2),
    scps_strata = function(u) scps(ph, x, strata = h, prn = u, bucket_size = 2),
    lcps_strata = function(u) lcps(ph, x, strata = h, prn = u, bucket_size = 2)
  )
  for (name in names(runs)) {
    hits <- numeric(N)
    sizes <- integer(reps)
    for (r in seq_len(reps)) {
      s <- runs[[name]](runif(N))
      hits[s] <- hits[s] + 1
      sizes[r] <- length(s)
    }
    target <- if (grepl("strata", name)) ph else p
    expect_true(within_binomial(hits / reps, target, reps), label = name)
    # The weights reach 1 in every step here, so the size is fixed.
    expect_true(all(sizes == sum(target)), label = name)
  }
})

test_that("with strata the numbers travel with their units", {
  withr::local_seed(34)
  N <- 90
  x <- cbind(runif(N), runif(N))
  u <- runif(N)
  h <- sample(c("north", "south", "west"), N, replace = TRUE)
  p <- inclusion_probabilities(runif(N), c(north = 4, south = 5, west = 3), strata = h)
  for (design in list(scps, lcps)) {
    by_hand <- unlist(lapply(sort(unique(h)), function(k) {
      idx <- which(h == k)
      idx[design(p[idx], x[idx, ], prn = u[idx])]
    }))
    expect_identical(design(p, x, strata = h, prn = u), sort(by_hand))
  }
})

test_that("the same numbers overlap most, and 1 - prn least, with spread samples", {
  withr::local_seed(35)
  N <- 600
  x <- cbind(runif(N), runif(N))
  u <- runif(N)
  size <- rgamma(N, 3)
  p1 <- inclusion_probabilities(size, 60)
  p2 <- inclusion_probabilities(size * runif(N, 0.7, 1.3), 60)
  # Overlaps: at most sum(pmin(p1, p2)) (about 56) in expectation;
  # independent samples share sum(p1 * p2) (about 8). lcps decides its units
  # in an order that the new probabilities change, and keeps less.
  least_kept <- c(scps = 0.75, lcps = 0.5)
  for (name in names(least_kept)) {
    design <- get(name)
    a <- design(p1, x, prn = u)
    # Identical numbers and probabilities give identical samples.
    expect_identical(design(p1, x, prn = u), a)
    same <- length(intersect(a, design(p2, x, prn = u)))
    opposite <- length(intersect(a, design(p2, x, prn = 1 - u)))
    expect_gt(same, least_kept[[name]] * sum(pmin(p1, p2)), label = name)
    expect_lt(opposite, 0.5 * sum(p1 * p2), label = name)
  }
})

test_that("prn is checked as for pareto(), naming `prn`", {
  x <- cbind(1:4, c(2, 1, 4, 3))
  p <- rep(0.5, 4)
  cases <- bad_prn_cases()
  withr::local_seed(36)
  before <- .Random.seed
  for (case in cases) {
    for (design in list(scps, lcps)) {
      e <- tryCatch(design(p, x, prn = case[[1]]), error = identity)
      expect_s3_class(e, "marlune_error_argument")
      expect_identical(conditionMessage(e), case[[2]])
      expect_identical(e$argument, "prn")
      # The same check with strata, before any stratum is drawn.
      expect_identical(error_text(design(p, x, strata = c(1, 1, 2, 2), prn = case[[1]])),
                       case[[2]])
    }
    expect_identical(error_text(pareto(p, prn = case[[1]])), case[[2]])
  }
  expect_identical(.Random.seed, before)
  # `prob`, `x` and `eps` are checked first, in that order.
  expect_match(error_text(scps(c(0.5, 2, 0.5, 0.5), x, prn = "a")), "^`prob`")
  expect_match(error_text(scps(p, x[1:3, ], prn = "a")), "^`x`")
  expect_match(error_text(scps(p, x, eps = 2, prn = "a")), "^`eps`")
})

test_that("the routine checks the numbers itself and takes scps for any other name", {
  x <- cbind(c(0, 1, 2, 3))
  p <- rep(0.5, 4)
  cases <- list(
    list(c(0.5, 0.5, 1.5, 0.5), "invalid_range",
         "permanent random number 3 must be in the open range (0, 1), not 1.5", "r_prn", 3L),
    list(c(0.5, NaN, 0.5, 0.5), "invalid_range",
         "permanent random number 2 must be in the open range (0, 1), not NaN", "r_prn", 2L),
    list(c(0.5, 0.5), "invalid_size", "invalid size: 2 must be 4", "r_prn", NULL)
  )
  for (case in cases) {
    for (method in c("scps", "lcps")) {
      e <- condition_of(call_routine("call_spatially_balanced_prn", p, x, case[[1]], 1e-12, 2L,
                                     method))
      expect_marlune_condition(e, case[[2]], case[[3]], case[[4]], case[[5]])
    }
  }
  # Probabilities and eps come before the numbers.
  expect_identical(error_text(call_routine("call_spatially_balanced_prn", c(0.5, 2, 0.5, 0.5),
                                           x, c(0.5, 0.5), 1e-12, 2L, "scps")),
                   "invalid range: 2 must be in the closed range [0, 1]")
  u <- c(0.3, 0.9, 0.9, 0.6)
  for (method in c("scps", "SCPS", "lpm_2", "")) {
    expect_identical(call_routine("call_spatially_balanced_prn", p, x, u, 1e-12, 2L, method),
                     scps(p, x, prn = u, bucket_size = 2))
  }
  y <- cbind(c(0, 2, 3, 10))
  expect_identical(call_routine("call_spatially_balanced_prn", p, y, c(0.6, 0.4, 0.7, 0.2),
                                1e-12, 2L, "lcps"), c(2L, 4L))
})

# ---- prn_shift() ---------------------------------------------------------------

test_that("prn_shift() moves the numbers around the circle, never onto 0 or 1", {
  cases <- list(
    list(0.2, 0.5, 0.7),
    list(0.7, 0.5, 0.2),
    list(0.3, -0.5, 0.8),
    list(0.4, 2, 0.4),
    list(0.4, -3, 0.4),
    # Rounding that lands on the point 0 (or 1) of the circle is moved inside.
    list(0.75, 0.25, 2^-53),
    list(0.25, -0.25, 2^-53),
    # Just below 1 on the circle, which R's %% gives as 0.
    list(1e-20, -2e-20, 2^-53)
  )
  for (case in cases) {
    expect_equal(prn_shift(case[[1]], case[[2]]), case[[3]], tolerance = 1e-15,
                 label = sprintf("prn_shift(%s, %s)", case[[1]], case[[2]]))
  }
  # A one-column data frame is a vector of numbers.
  expect_equal(prn_shift(data.frame(u = c(0.1, 0.9)), 0.2), c(0.3, 0.1), tolerance = 1e-15)
})

test_that("prn_shift() rotates a Poisson sample as Ohlsson's shift says", {
  withr::local_seed(37)
  u <- runif(2000)
  p <- rep(0.2, 2000)
  s0 <- poisson_design(p, prn = u)
  s1 <- poisson_design(p, prn = prn_shift(u, 0.05))
  # Units with numbers in [0.15, 0.2) leave, those in [0.95, 1) enter.
  expect_identical(intersect(s0, s1), which(u < 0.15))
  expect_identical(setdiff(s1, s0), which(u >= 0.95))
  # Negative coordination by half the circle: no unit in both.
  expect_length(intersect(s0, poisson_design(p, prn = prn_shift(u, 0.5))), 0)
})

test_that("prn_shift() names its arguments in its errors", {
  cases <- list(
    list(quote(prn_shift(c(0.5, 1), 0.1)), "`prn` must be strictly between 0 and 1: unit 2 is 1"),
    list(quote(prn_shift(c(0.5, NA), 0.1)), "`prn` must not be missing: unit 2 is NA"),
    list(quote(prn_shift(0.5, NA)), "`shift` must be a single number"),
    list(quote(prn_shift(0.5, c(0.1, 0.2))), "`shift` must be a single number"),
    list(quote(prn_shift(0.5, Inf)), "`shift` must be finite, not Inf")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "marlune_error_argument")
    expect_identical(conditionMessage(e), case[[2]])
  }
})

# ---- prn_carry() ---------------------------------------------------------------

test_that("prn_carry() keeps the survivors' numbers and gives births fresh ones", {
  withr::local_seed(38)
  old_u <- c(0.11, 0.22, 0.33, 0.44)
  cases <- list(
    list(c("a", "b", "c", "d"), c("d", "x", "a", "y", "c")),
    list(c(10, 20, 30, 40), c(40, 50, 10, 60, 30)),
    list(factor(c("a", "b", "c", "d")), factor(c("d", "x", "a", "y", "c")))
  )
  for (case in cases) {
    set.seed(5)
    fresh <- runif(2)
    set.seed(5)
    got <- prn_carry(old_u, case[[1]], case[[2]])
    # Survivors in the new order, births drawn in the order of `to`.
    expect_identical(got, c(0.44, fresh[1], 0.11, fresh[2], 0.33))
  }
  # Without births nothing is drawn.
  before <- .Random.seed
  expect_identical(prn_carry(old_u, 1:4, c(3L, 1L)), c(0.33, 0.11))
  expect_identical(.Random.seed, before)
})

test_that("prn_carry() refuses ids it cannot match one to one", {
  u <- c(0.1, 0.2, 0.3)
  cases <- list(
    list(quote(prn_carry(u, c("a", "b", "a"), "a")),
         "`from` must name every unit once: element 3 repeats \"a\""),
    list(quote(prn_carry(u, 1:3, c(4, 5, 4))), "`to` must name every unit once: element 3 repeats 4"),
    list(quote(prn_carry(u, c(1, NA, 3), 1)), "`from` must not be missing: element 2 is NA"),
    list(quote(prn_carry(u, 1:2, 1)), "`from` has 2 values but `prn` has 3 values"),
    list(quote(prn_carry(u, list(1, 2, 3), 1)),
         "`from` must be unit identifiers (numbers or texts), not a list"),
    list(quote(prn_carry(c(0.1, 1.2, 0.3), 1:3, 1)),
         "`prn` must be strictly between 0 and 1: unit 2 is 1.2")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "marlune_error_argument")
    expect_identical(conditionMessage(e), case[[2]])
  }
})
