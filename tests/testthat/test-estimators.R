# ---- the routines, called directly -------------------------------------------

line4 <- matrix(c(0, 1, 2, 3), ncol = 1)

# The message `expr` fails with, next to the one expected.
fails_with <- function(expr, expected) list(error_text(expr), expected)

test_that("the estimation routines report their edge cases in their own order", {
  lmv <- function(...) call_routine("call_local_mean_variance", ...)
  sbm <- function(...) call_routine("call_spatial_balance_measure", ...)
  bd <- function(...) call_routine("call_balance_deviation", ...)
  p4 <- rep(0.5, 4)
  cases <- list(
    fails_with(lmv(c(1, 2, 3, 4, 5), p4, line4, 1L), "cannot access non-existing index 4"),
    fails_with(lmv(c(1, 2, 3), p4, line4, 1L), "invalid size: 3 must be 4"),
    fails_with(lmv(c(1, 2, 3), rep(0.5, 3), line4, 1L), "invalid size: 4 must be 3"),
    fails_with(lmv(c(1, 2, 3, 4, 5), rep(0.5, 3), line4, 1L), "invalid size: 4 must be 3"),
    fails_with(lmv(1, 1.5, matrix(1), 2L), "invalid range: 1.5 must be in the closed range [0, 1]"),
    fails_with(lmv(1, 0.5, 1, 2L), "object is not matrix"),
    fails_with(sbm(0L, p4, line4, "voronoi"), "value must be non-negative"),
    fails_with(sbm(c(1L, 5L), p4, line4, "voronoi"), "cannot access non-existing index 4"),
    fails_with(sbm(NA_integer_, p4, line4, "local"), "cannot access non-existing index 2147483647"),
    fails_with(sbm(c(2L, 1L, 2L), p4, line4, "local"), "slice contains duplicate elements"),
    fails_with(sbm(1L, c(0.5, NaN, 0.5, 0.5), line4, "local"), "invalid value: NaN cannot be NaN"),
    fails_with(sbm(1L, rep(0.5, 3), line4, "local"), "invalid size: 4 must be 3"),
    fails_with(bd(5L, p4, line4), "invalid range: 4 must be in the closed range [0, 3]"),
    fails_with(bd(c(1L, 0L), p4, line4), "value must be non-negative"),
    fails_with(bd(c(1L, 3L), rep(0.5, 3), line4), "invalid size: 4 must be 3"),
    fails_with(bd(1L, c(0.5, -1, 0.5, 0.5), line4), "invalid range: -1 must be in the closed range [0, 1]")
  )
  for (case in cases) expect_identical(case[[1]], case[[2]])

  # A neighbour count of 0 or less is NaN before anything else is looked at.
  expect_identical(lmv(c(1, 2), c(2, -1), c(1, 2), 0L), NaN)
  expect_identical(lmv(1, 7, 1, -3L), NaN)
})

test_that("only the exact name \"local\" selects the local balance measure", {
  set.seed(1)
  x <- matrix(runif(60), ncol = 2)
  p <- rep(0.2, 30)
  s <- c(3L, 8L, 14L, 22L, 27L, 30L)
  sbm <- function(m) call_routine("call_spatial_balance_measure", s, p, x, m)
  voronoi <- sbm("voronoi")
  expect_false(isTRUE(all.equal(sbm("local"), voronoi)))
  for (m in c("Local", "LOCAL", "", "local ")) expect_identical(sbm(m), voronoi)
})

test_that("the measures and the deviation follow their closed forms from R", {
  p <- c(0.5, 0.6, 0.5, 0.9)
  x <- matrix(c(0, 1, 2, 10), ncol = 1)
  sbm <- function(s, m = "voronoi") call_routine("call_spatial_balance_measure", s, p, x, m)
  expect_equal(sbm(4:1), mean((p - 1)^2))
  expect_equal(sbm(2L), (sum(p) - 1)^2)
  # Unit 2 lies halfway between units 1 and 3 and gives each half of 0.6.
  expect_equal(sbm(c(1L, 3L)), ((0.8 - 1)^2 + (0.8 + 0.9 - 1)^2) / 2)
  expect_identical(sbm(integer(0)), NaN)
  expect_identical(sbm(integer(0), "local"), NaN)
  # x = 0..3, all pi = 0.5, sample {1, 4}: G = [14 6; 6 4], each form 4 / 20.
  expect_equal(call_routine("call_spatial_balance_measure", c(1L, 4L), rep(0.5, 4), line4,
                            "local"), sqrt(0.1))

  data3 <- cbind(1:4, c(10, 0, -2, 6), 7)
  bd <- function(s, prob = c(0.5, 0.25, 1, 0.5)) call_routine("call_balance_deviation", s, prob, data3)
  expect_identical(bd(integer(0)), colSums(data3))
  expect_identical(bd(c(2L, 3L)), c(10 - 8 - 3, 14 - 0 + 2, 28 - 28 - 7))
  # A unit listed twice is subtracted twice.
  expect_identical(bd(c(1L, 1L)), c(10 - 4, 14 - 40, 28 - 28))
  expect_identical(bd(4:1, rep(1, 4)), c(0, 0, 0))
})

# ---- the R functions ---------------------------------------------------------

test_that("the estimators check their arguments and name the first bad element", {
  x <- cbind(runif(5), runif(5))
  p <- rep(0.4, 5)
  cases <- list(
    fails_with(local_mean_variance(1:4, p, x), "`y` has 4 values but `prob` has 5 values"),
    fails_with(local_mean_variance(1:5, p, x[-1, ]), "`x` has 4 rows but `prob` has 5 values"),
    fails_with(local_mean_variance(c(1, NA, 3, 4, 5), p, x), "`y` must not be NA: element 2 is NA"),
    fails_with(local_mean_variance(1:5, c(p[-5], 1.5), x),
         "`prob` must be probabilities in [0, 1]: element 5 is 1.5"),
    fails_with(local_mean_variance(1:5, c(0.1, 0, p[-(1:2)]), x),
         "`prob` is 0 for sampled element 2: a sample cannot hold a unit of probability 0"),
    fails_with(local_mean_variance(1:5, p, x, k = 0), "`k` must be a positive whole number, not 0"),
    fails_with(local_mean_variance(1:5, p, x, k = 1.5), "`k` must be a single whole number"),
    fails_with(local_mean_variance(1:5, p, rbind(x[1:2, ], c(NaN, 1), x[4:5, ])),
         "`x` must be finite: row 3, column 1 is NaN"),
    fails_with(spatial_balance(c(1, 6), p, x), "`sample` must hold unit numbers from 1 to 5 (or be a 0/1 indicator of length 5): element 2 is 6"),
    fails_with(spatial_balance(c(2, 2.5), p, x), "`sample` must hold unit numbers from 1 to 5 (or be a 0/1 indicator of length 5): element 2 is 2.5"),
    fails_with(spatial_balance(c(1, 0, 1, 0), p, x),
         "`sample` must hold unit numbers from 1 to 5 (or be a 0/1 indicator of length 5): element 2 is 0"),
    fails_with(spatial_balance(c(3, NA), p, x), "`sample` must not be NA: element 2 is NA"),
    fails_with(spatial_balance(c(4, 1, 4), p, x), "`sample` lists unit 4 twice: elements 1 and 3"),
    fails_with(spatial_balance(c(TRUE, FALSE), p, x),
         "`sample` is logical, so it needs one value per unit (5), not 2"),
    fails_with(spatial_balance(c(TRUE, NA, FALSE, FALSE, TRUE), p, x),
         "`sample` must not be NA: element 2 is NA"),
    fails_with(spatial_balance(1, p, x[-1, ]), "`x` has 4 rows but `prob` has 5 values"),
    fails_with(spatial_balance(2, c(0.4, 0, 0.4, 0.4, 0.4), x),
         "`prob` is 0 for sampled unit 2: a sample cannot hold a unit of probability 0"),
    fails_with(spatial_balance(2, p, x, type = "Local"),
         "`type` must be one of \"voronoi\", \"local\", not \"Local\""),
    fails_with(spatial_balance(2, p, x, type = 2), "`type` must be one of \"voronoi\", \"local\", not of type double"),
    fails_with(balance_deviation(6, p, x), "`sample` must hold unit numbers from 1 to 5 (or be a 0/1 indicator of length 5): element 1 is 6"),
    fails_with(balance_deviation(1, p, x[1:3, ]), "`balance` has 3 rows but `prob` has 5 values"),
    fails_with(balance_deviation(1, c(NA, p[-1]), x), "`prob` must not be missing: unit 1 is NA"),
    fails_with(balance_deviation(1, p, cbind(x, c(1, 2, Inf, 4, 5))),
         "`balance` must be finite: unit 3, column 3 is Inf")
  )
  for (case in cases) {
    msg <- case[[1]]
    if (startsWith(case[[2]], "'arg'")) {
      expect_match(msg, case[[2]], fixed = TRUE)
    } else {
      expect_identical(msg, case[[2]])
    }
  }
})

test_that("local_mean_variance equals the estimator computed from all pairwise distances", {
  withr::local_seed(11)
  n <- 25
  x <- cbind(sample(0:4, n, TRUE), sample(0:4, n, TRUE)) # ties are common
  y <- rnorm(n, 10)
  p <- runif(n, 0.1, 0.9)
  w <- y / p
  d <- as.matrix(dist(x))^2
  for (k in c(1, 3, 24, 50)) {
    expected <- 0
    for (j in seq_len(n)) {
      others <- d[j, -j]
      cut <- sort(others)[min(k, n - 1)]
      nb <- setdiff(which(d[j, ] <= cut), j)
      nj <- length(nb) + 1
      expected <- expected + nj / (nj - 1) * (w[j] - mean(w[c(j, nb)]))^2
    }
    expect_equal(local_mean_variance(y, p, x, k = k), expected, tolerance = 1e-10, info = k)
  }
  expect_identical(local_mean_variance(3, 0.5, 1), NaN)
  expect_identical(local_mean_variance(numeric(0), numeric(0), x[0, ]), NaN)
})

test_that("spatial_balance and balance_deviation take unit numbers or a logical vector", {
  withr::local_seed(12)
  x <- data.frame(a = runif(40), b = runif(40))
  p <- rep(0.25, 40)
  s <- lpm2(p, x)
  chosen <- seq_len(40) %in% s
  for (type in c("voronoi", "local")) {
    expect_identical(spatial_balance(chosen, p, x, type), spatial_balance(s, p, x, type))
    expect_equal(spatial_balance(as.double(rev(s)), p, x, type),
                 spatial_balance(s, p, x, type), tolerance = 1e-14)
  }
  dev <- balance_deviation(s, p, x)
  expect_named(dev, c("a", "b"))
  expect_equal(unname(dev), unname(colSums(x) - colSums(x[s, ] / p[s])))
  expect_identical(balance_deviation(chosen, p, x), dev)
  expect_null(names(balance_deviation(s, p, x$a)))
  expect_equal(balance_deviation(integer(0), p, as.matrix(x)), colSums(as.matrix(x)),
               tolerance = 1e-14)
})

# ---- statistical properties --------------------------------------------------

test_that("local_mean_variance is of the order of the design variance under lpm2", {
  withr::local_seed(7)
  N <- 400
  n <- 40
  x <- cbind(runif(N), runif(N))
  y <- 5 + 3 * x[, 1] + 2 * sin(3 * x[, 2]) + rnorm(N, sd = 0.5)
  prob <- rep(n / N, N)
  reps <- 500
  total <- numeric(reps)
  v <- numeric(reps)
  for (r in seq_len(reps)) {
    s <- lpm2(prob, x)
    total[r] <- sum(y[s] / prob[s])
    v[r] <- local_mean_variance(y[s], prob[s], x[s, ])
  }
  ratio <- mean(v) / var(total)
  # Conservative as it should be, but far from the variance under simple
  # random sampling (about 3.5 times the lpm2 variance here).
  expect_gt(ratio, 0.8)
  expect_lt(ratio, 2)
  expect_lt(mean(v), 0.5 * N^2 * (1 - n / N) * var(y) / n)
})

test_that("spatial_balance ranks spread designs well below Poisson and simple random sampling", {
  withr::local_seed(8)
  N <- 400
  x <- cbind(runif(N), runif(N))
  prob <- rep(0.1, N)
  designs <- list(
    lpm2 = function() lpm2(prob, x),
    scps = function() scps(prob, x),
    poisson = function() poisson_design(prob),
    srs = function() sample.int(N, 40)
  )
  mean_balance <- function(type) {
    vapply(designs, function(draw) mean(replicate(100, spatial_balance(draw(), prob, x, type))),
           numeric(1))
  }
  for (type in c("voronoi", "local")) {
    m <- mean_balance(type)
    expect_lt(max(m[c("lpm2", "scps")]), 0.7 * min(m[c("poisson", "srs")]))
  }
})

test_that("balance_deviation averages to zero and shrinks when the sample is spread in the data", {
  withr::local_seed(9)
  N <- 300
  balance <- cbind(size = rexp(N), area = runif(N, 1, 3))
  prob <- rep(0.1, N)
  poisson <- t(replicate(300, balance_deviation(poisson_design(prob), prob, balance)))
  spread <- t(replicate(300, balance_deviation(lpm2(prob, balance), prob, balance)))
  # The Horvitz-Thompson totals are unbiased: mean deviations within 4.5 se.
  expect_true(all(abs(colMeans(poisson)) < 4.5 * apply(poisson, 2, sd) / sqrt(300)))
  expect_true(all(abs(colMeans(spread)) < 4.5 * apply(spread, 2, sd) / sqrt(300)))
  expect_true(all(apply(spread, 2, sd) < 0.5 * apply(poisson, 2, sd)))
})

test_that("the diagnostics read a sample from any design or package alike", {
  withr::local_seed(12)
  x <- cbind(runif(40), runif(40))
  prob <- rep(0.2, 40)
  s <- lpm2(prob, x)
  forms <- list(
    units = s,
    reversed = rev(s),
    indicator = as.integer(seq_len(40) %in% s),
    logical = seq_len(40) %in% s,
    hlpm2_frame = data.frame(unit = s, group = 1L)
  )
  # The measures add up in the order of the sample, so a reversed one may
  # differ in the last bits.
  for (name in names(forms)) {
    expect_equal(spatial_balance(forms[[name]], prob, x), spatial_balance(s, prob, x), label = name)
    expect_equal(spatial_balance(forms[[name]], prob, x, "local"),
                 spatial_balance(s, prob, x, "local"), label = name)
    expect_equal(balance_deviation(forms[[name]], prob, x), balance_deviation(s, prob, x),
                 label = name)
  }
  skip_if_not_installed("sf")
  layer <- sf::st_as_sf(data.frame(e = x[, 1], n = x[, 2]), coords = c("e", "n"))
  expect_identical(spatial_balance(s, prob, layer), spatial_balance(s, prob, x))
  expect_identical(local_mean_variance(x[s, 1], prob[s], layer[s, ]),
                   local_mean_variance(x[s, 1], prob[s], x[s, ]))
})

test_that("the local balance measure does not move with shifted or rescaled coordinates", {
  withr::local_seed(41)
  N <- 400
  xy <- cbind(runif(N), runif(N))
  prob <- rep(0.1, N)
  s <- lpm2(prob, xy)
  base <- spatial_balance(s, prob, xy, type = "local")
  # Eastings and northings in metres (SWEREF 99 TM, UTM), and far beyond.
  # (A shift far larger than the spread itself would lose the coordinates'
  # own digits, so the shifted layouts keep a spread of 1 to 1000.)
  maps <- list(c(1, 0, 6.5e6), c(1, 5e5, 6.5e6), c(1, 1e7, 1e7), c(1, -1e7, 0),
               c(1000, 5e5, 6.5e6), c(1000, 1e7, 1e7), c(1e-3, 0, 0), c(1e4, 0, 0))
  for (m in maps) {
    moved <- sweep(m[1] * xy, 2, m[2:3], "+")
    expect_equal(spatial_balance(s, prob, moved, type = "local"), base, tolerance = 1e-9,
                 info = paste(m, collapse = " "))
  }
})

# Regression: the local mean estimate and its forms asked R nothing while
# they ran, so at 10^6 units a time limit or Ctrl-C waited 5-13 s.
test_that("long local mean estimates answer a time limit and give the same values after", {
  withr::local_seed(12)
  n <- 3e5
  x <- cbind(runif(n), runif(n))
  y <- runif(n)
  p <- rep(0.01, n)
  on.exit(setTimeLimit(), add = TRUE)
  runs <- list(
    variance = function() local_mean_variance(y, p, x, k = 50),
    forms = function() .Call(routine("call_local_mean_forms"), p, x, 50L)
  )
  for (name in names(runs)) {
    started <- Sys.time()
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.2, transient = TRUE)
      runs[[name]]()
      "finished"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    took <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    expect_match(outcome, "time limit", info = name)
    # The whole run takes 1-2 s; R looks at its limits some 0.3 s late.
    expect_lt(took, 1.5, label = name)
  }
  # Nothing is left behind, and a poll changes no estimate.
  small <- 1:2000
  expect_identical(local_mean_variance(y[small], p[small], x[small, ], k = 50),
                   .Call(routine("call_local_mean_variance"), y[small], p[small],
                         x[small, ], 50L))
  forms <- .Call(routine("call_local_mean_forms"), p[small], x[small, ], 50L)
  w <- y[small] / p[small]
  by_form <- tapply(forms[, 3] * w[forms[, 2]], forms[, 1], sum)
  expect_equal(sum(by_form^2), local_mean_variance(y[small], p[small], x[small, ], k = 50))
})
