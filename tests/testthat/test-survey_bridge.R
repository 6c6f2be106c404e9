# The survey design objects of drawn samples, their replicates and the
# sampled rows of a frame.

as_sample_units <- function(...) marlune:::as_sample_units(...)

test_that("samples are read as unit numbers, 0/1 or logical indicators, or hlpm2 frames", {
  cases <- list(
    list(sample = c(5, 2, 9), units = c(5L, 2L, 9L)),
    list(sample = c(4L, 1L), units = c(4L, 1L)),
    list(sample = c(0, 1, 0, 0, 1, 0, 0, 0, 0, 0), units = c(2L, 5L)),
    list(sample = c(FALSE, TRUE, rep(FALSE, 7), TRUE), units = c(2L, 10L)),
    list(sample = integer(0), units = integer(0)),
    list(sample = rep(0L, 10), units = integer(0)),
    list(sample = data.frame(unit = c(7L, 3L, 8L), group = c(1L, 1L, 2L)), units = c(7L, 3L, 8L)),
    list(sample = matrix(c(3, 6)), units = c(3L, 6L))
  )
  for (case in cases) expect_identical(as_sample_units(case$sample, 10), case$units)
  # With two units, c(1, 1) would repeat unit 1 as unit numbers: an indicator.
  expect_identical(as_sample_units(c(1, 1), 2), c(1L, 2L))
})

test_that("sample mistakes are refused naming the argument and the element", {
  cases <- list(
    list(sample = c(3, NA, 5), msg = "`sample` must not be NA: element 2 is NA"),
    list(sample = c(3, 11), msg = "`sample` must hold unit numbers from 1 to 10 (or be a 0/1 indicator of length 10): element 2 is 11"),
    list(sample = c(0, 1, 1), msg = "`sample` must hold unit numbers from 1 to 10 (or be a 0/1 indicator of length 10): element 1 is 0"),
    list(sample = c(2, 2.5), msg = "`sample` must hold unit numbers from 1 to 10 (or be a 0/1 indicator of length 10): element 2 is 2.5"),
    list(sample = c(4, 6, 4), msg = "`sample` lists unit 4 twice: elements 1 and 3"),
    list(sample = c(TRUE, FALSE), msg = "`sample` is logical, so it needs one value per unit (10), not 2"),
    list(sample = factor(c(1, 2)), msg = "`sample` must be unit numbers or a 0/1 indicator of length 10"),
    list(sample = c("1", "2"), msg = "`sample` must be unit numbers or a 0/1 indicator of length 10"),
    list(sample = data.frame(id = 1:2), msg = "`sample` is a data frame without a `unit` column")
  )
  for (case in cases) {
    expect_identical(error_text(as_sample_units(case$sample, 10, "sample")), case$msg)
  }
})

test_that("svytotal of as_svydesign equals the Horvitz-Thompson total by hand", {
  skip_if_not_installed("survey")
  pop <- survey_frame()
  withr::local_seed(22)
  s <- sampford(pop$prob)
  y <- pop$frame$volume
  xy <- pop$frame[c("east", "north")]
  bal <- cbind(pop$prob, pop$frame$area)
  for (design in c("fixed_size", "spatially_balanced", "poisson", "balanced", "doubly_balanced")) {
    d <- as_svydesign(pop$frame, s, pop$prob, design = design,
                      x = if (design %in% c("spatially_balanced", "doubly_balanced")) xy,
                      balance = if (design %in% c("balanced", "doubly_balanced")) bal)
    expect_s3_class(d, if (design %in% c("fixed_size", "poisson")) "survey.design" else "svyrep.design")
    expect_equal(nrow(d$variables), length(s), label = design)
    est <- survey::svytotal(~volume, d)
    expect_equal(unname(coef(est)), sum(y[s] / pop$prob[s]), label = design)
  }
  # Poisson sampling: survey's exact variance is the unbiased one by hand.
  d <- as_svydesign(pop$frame, s, pop$prob, design = "poisson")
  p <- pop$prob[s]
  expect_equal(as.numeric(survey::SE(survey::svytotal(~volume, d))),
               sqrt(sum((1 - p) * (y[s] / p)^2)))
})

test_that("with equal probabilities the variance is that of simple random sampling", {
  skip_if_not_installed("survey")
  pop <- survey_frame()
  N <- 60
  n <- 12
  prob <- rep(n / N, N)
  withr::local_seed(23)
  s <- lpm2(prob, pop$frame[c("east", "north")])
  y <- pop$frame$volume[s]
  srs_se <- N * sqrt((1 - n / N) * var(y) / n)
  d <- as_svydesign(pop$frame, s, prob)
  expect_equal(as.numeric(survey::SE(survey::svytotal(~volume, d))), srs_se)
  expect_equal(estimate_total(y, s, prob)$se, srs_se)
  # Stratified: the sum of the strata's simple random sampling variances.
  strata <- pop$frame$region
  s <- lpm2(prob, pop$frame[c("east", "north")], strata = strata)
  d <- as_svydesign(pop$frame, s, prob, strata = strata)
  by_stratum <- vapply(c("a", "b", "c"), function(h) {
    yh <- pop$frame$volume[s][strata[s] == h]
    20^2 * (1 - length(yh) / 20) * var(yh) / length(yh)
  }, numeric(1))
  expect_equal(as.numeric(survey::SE(survey::svytotal(~volume, d))), sqrt(sum(by_stratum)))
  # Deville's approximation within strata gives the same.
  expect_equal(estimate_total(pop$frame$volume[s], s, prob, strata = strata)$se, sqrt(sum(by_stratum)))
})

test_that("certain units add nothing to survey's variance", {
  skip_if_not_installed("survey")
  pop <- survey_frame()
  legacy <- c(5, 22)
  prob <- inclusion_probabilities(pop$frame$area, 12, certain = legacy)
  withr::local_seed(29)
  s <- brewer(prob)
  y <- pop$frame$volume[s]
  open <- prob[s] < 1
  # By hand: the design of the other sampled units alone, its SE; the
  # certain units' values are added to the total as they are.
  rest <- survey::svydesign(ids = ~1, probs = prob[s][open], fpc = prob[s][open],
                            data = pop$frame[s[open], ], pps = "brewer")
  by_hand <- survey::svytotal(~volume, rest)
  got <- survey::svytotal(~volume, as_svydesign(pop$frame, s, prob))
  expect_equal(unname(coef(got)), sum(y / prob[s]))
  expect_equal(unname(coef(got)), unname(coef(by_hand)) + sum(y[!open]))
  expect_equal(as.numeric(survey::SE(got)), as.numeric(survey::SE(by_hand)))
  # Within strata too: a certain unit in each of two strata.
  strata <- pop$frame$region
  prob <- inclusion_probabilities(pop$frame$area, c(a = 4, b = 4, c = 4), strata = strata,
                                  certain = c(1, 2))
  s <- brewer(prob, strata = strata)
  d <- as_svydesign(pop$frame, s, prob, strata = strata)
  open <- prob[s] < 1
  rest <- survey::svydesign(ids = ~1, probs = prob[s][open], fpc = prob[s][open],
                            strata = strata[s][open], data = pop$frame[s[open], ], pps = "brewer")
  expect_equal(as.numeric(survey::SE(survey::svytotal(~volume, d))),
               as.numeric(survey::SE(survey::svytotal(~volume, rest))))
})

test_that("a 0/1 sample from another package gives the design of its unit numbers", {
  skip_if_not_installed("survey")
  skip_if_not_installed("sampling")
  pop <- survey_frame()
  withr::local_seed(24)
  s01 <- sampling::UPbrewer(pop$prob)
  units <- which(s01 == 1)
  a <- survey::svytotal(~volume, as_svydesign(pop$frame, s01, pop$prob))
  b <- survey::svytotal(~volume, as_svydesign(pop$frame, units, pop$prob))
  expect_equal(coef(a), coef(b))
  expect_equal(survey::SE(a), survey::SE(b))
  expect_equal(estimate_total(pop$frame$volume[units], s01, pop$prob),
               estimate_total(pop$frame$volume[units], units, pop$prob))
})

test_that("as_svydesign refuses frames and probabilities that do not match", {
  skip_if_not_installed("survey")
  pop <- survey_frame()
  s <- 1:12
  expect_identical(error_text(as_svydesign(pop$frame[1:50, ], s, pop$prob)),
                   "`data` has 50 rows but `prob` has 60 values")
  # The probabilities of the sampled units only, a common slip.
  expect_identical(error_text(as_svydesign(pop$frame, s, pop$prob[s])),
                   "`data` has 60 rows but `prob` has 12 values")
  expect_identical(error_text(as_svydesign(pop$frame, s, replace(pop$prob, 3, 0))),
                   "`prob` is 0 for sampled unit 3: a sample cannot hold a unit of probability 0")
  expect_identical(error_text(as_svydesign(as.matrix(pop$frame), s, pop$prob)),
                   "`data` must be a data frame or an sf layer, not matrix")
  # A fixed-size design draws sum(prob) units; a sample of another size
  # points to the random-size family.
  expect_warning(as_svydesign(pop$frame, 1:10, pop$prob),
                 "`sample` has 10 units but `prob` sums to 12", fixed = TRUE)
  expect_no_warning(as_svydesign(pop$frame, 1:10, pop$prob, design = "poisson"))
})

test_that("as_svydesign drops the geometry of an sf layer", {
  skip_if_not_installed("survey")
  skip_if_not_installed("sf")
  pop <- survey_frame()
  layer <- sf::st_as_sf(pop$frame, coords = c("east", "north"), crs = 3006)
  s <- sampford(pop$prob)
  d <- as_svydesign(layer, s, pop$prob)
  expect_false(inherits(d$variables, "sf"))
  expect_false("geometry" %in% names(d$variables))
  expect_equal(coef(survey::svytotal(~volume, d)),
               coef(survey::svytotal(~volume, as_svydesign(pop$frame, s, pop$prob))))
})

test_that("the Poisson variance of estimate_total is the one survey computes", {
  skip_if_not_installed("survey")
  pop <- survey_frame()
  withr::local_seed(25)
  s <- poisson_design(pop$prob)
  y <- pop$frame$volume[s]
  res <- estimate_total(y, s, pop$prob, design = "poisson")
  d <- as_svydesign(pop$frame, s, pop$prob, design = "poisson")
  expect_equal(res$se, as.numeric(survey::SE(survey::svytotal(~volume, d))))
  expect_identical(res$method, "poisson")
})

test_that("sampled_frame returns the sampled rows in sample order with weights", {
  pop <- survey_frame()
  s <- c(40L, 3L, 17L)
  f <- sampled_frame(pop$frame, s, pop$prob)
  expect_identical(names(f), c(names(pop$frame), "unit", "prob", "weight"))
  expect_identical(f$unit, s)
  expect_identical(f$volume, pop$frame$volume[s])
  expect_identical(f$prob, pop$prob[s])
  expect_identical(f$weight, 1 / pop$prob[s])
  # From a 0/1 indicator the rows come in unit order.
  s01 <- as.integer(seq_len(60) %in% s)
  expect_identical(sampled_frame(pop$frame, s01, pop$prob)$unit, sort(s))
  expect_identical(error_text(sampled_frame(cbind(pop$frame, prob = 1), s, pop$prob)),
                   "`data` already has a column `prob`: rename it first")
})

test_that("sampled_frame keeps an sf layer's geometry and CRS", {
  skip_if_not_installed("sf")
  pop <- survey_frame()
  layer <- sf::st_as_sf(pop$frame, coords = c("east", "north"), crs = 3006)
  s <- c(8L, 1L, 30L)
  f <- sampled_frame(layer, s, pop$prob)
  expect_s3_class(f, "sf")
  expect_identical(sf::st_crs(f), sf::st_crs(layer))
  expect_equal(sf::st_coordinates(f), sf::st_coordinates(layer[s, ]), ignore_attr = TRUE)
  expect_identical(names(f)[ncol(f)], attr(f, "sf_column"))
  expect_identical(f$weight, 1 / pop$prob[s])
})

test_that("an hlpm2 over-sample gives the crew list group by group", {
  pop <- survey_frame()
  withr::local_seed(27)
  xy <- pop$frame[c("east", "north")]
  over <- hlpm2(pop$prob, xy, sizes = c(9, 3))
  f <- sampled_frame(pop$frame, over, pop$prob)
  expect_identical(f$unit, over$unit)
  expect_identical(f$group, over$group)
  expect_identical(as.vector(table(f$group)), c(9L, 3L))
  expect_identical(names(f)[ncol(f) - 0:3], c("weight", "prob", "group", "unit"))
})

# The local mean variance by brute force: the k nearest other units in
# squared distance and every unit tied with the k-th.
brute_local_mean <- function(w, x) {
  x <- as.matrix(x)
  n <- length(w)
  d2 <- as.matrix(stats::dist(x))^2
  sum(vapply(seq_len(n), function(j, k) {
    others <- d2[j, -j]
    cut <- sort(others)[min(k, n - 1L)]
    nb <- setdiff(which(d2[j, ] <= cut), j)
    m <- mean(w[c(j, nb)])
    nj <- length(nb) + 1
    nj / (nj - 1) * (w[j] - m)^2
  }, numeric(1), k = 4L))
}

# 40 units on a 7 x 7 grid (many tied distances), two strata, two certain units.
tied_fixture <- function() {
  withr::with_seed(31, {
    N <- 120
    x <- cbind(sample(0:6, N, TRUE), sample(0:6, N, TRUE))
    frame <- data.frame(e = x[, 1], n = x[, 2], area = runif(N, 1, 4),
                        region = ifelse(x[, 1] < 3, "w", "e"))
    frame$volume <- 3 * frame$area + frame$e^2 + rnorm(N)
    prob <- inclusion_probabilities(frame$area, c(e = 20, w = 20), strata = frame$region,
                                    certain = c(7, 50))
    s <- lpm2(prob, x, strata = frame$region)
    list(frame = frame, x = x, prob = prob, s = s)
  })
}

test_that("replicate variances of totals are the local mean variance, ties and strata included", {
  skip_if_not_installed("survey")
  fx <- tied_fixture()
  s <- fx$s
  p <- fx$prob[s]
  open <- p < 1
  y2 <- fx$frame$area[s]^2
  for (strata in list(NULL, fx$frame$region)) {
    d <- as_svydesign(fx$frame, s, fx$prob, design = "spatially_balanced", x = fx$x,
                      strata = strata)
    expect_s3_class(d, "svyrep.design")
    # One replicate per unit that is not certain.
    expect_identical(ncol(weights(d, "analysis")), sum(open))
    for (y in list(fx$frame$volume[s], y2)) {
      groups <- if (is.null(strata)) list(open) else
        lapply(c("e", "w"), function(h) open & strata[s] == h)
      brute <- sum(vapply(groups, function(g) brute_local_mean(y[g] / p[g], fx$x[s[g], ]),
                          numeric(1)))
      d$variables$y <- y
      got <- as.numeric(survey::SE(survey::svytotal(~y, d)))^2
      expect_equal(got, brute, tolerance = 1e-10)
      expect_equal(got, estimate_total(y, s, fx$prob, "spatially_balanced", x = fx$x,
                                       strata = strata)$se^2, tolerance = 1e-10)
    }
  }
  # Certain units carry their weight 1 in every replicate.
  expect_true(all(weights(d, "analysis")[!open, ] == 1))
})

test_that("random-sign replicates are unbiased for the local mean variance", {
  skip_if_not_installed("survey")
  fx <- tied_fixture()
  exact <- estimate_total(fx$frame$volume[fx$s], fx$s, fx$prob, "spatially_balanced", x = fx$x)$se^2
  withr::local_seed(32)
  est <- numeric(20)
  for (r in 1:20) {
    d <- as_svydesign(fx$frame, fx$s, fx$prob, design = "spatially_balanced", x = fx$x,
                      replicates = 200)
    est[r] <- as.numeric(survey::SE(survey::svytotal(~volume, d)))^2
  }
  # 20 x 200 replicates: the mean's relative error is at most sqrt(2 / 4000) = 2.2 %.
  expect_lt(abs(mean(est) / exact - 1), 0.1)
  expect_identical(ncol(weights(d, "analysis")), 200L)
  # The same seed gives the same replicates.
  a <- withr::with_seed(3, as_svydesign(fx$frame, fx$s, fx$prob, "spatially_balanced",
                                        x = fx$x, replicates = 50))
  b <- withr::with_seed(3, as_svydesign(fx$frame, fx$s, fx$prob, "spatially_balanced",
                                        x = fx$x, replicates = 50))
  expect_identical(weights(a, "analysis"), weights(b, "analysis"))
})

test_that("the balanced variance is the residual variance of Deville and Tille", {
  skip_if_not_installed("survey")
  # A worked example: six units, balanced on prob (fixed size) and a size.
  y <- c(4, 9, 3, 12, 7, 5)
  p <- c(0.2, 0.5, 0.25, 0.8, 0.4, 0.3)
  size <- c(2, 6, 1, 9, 4, 3)
  # The population's probabilities sum to the sample size, 6, and its sizes
  # to the sample's estimate, 57.25: the sample is balanced, so there is no
  # landing term.
  prob <- c(p, 0.9, 0.9, 0.9, 0.85)
  bal <- cbind(prob, c(size, 8, 8, 8, 8.25))
  w <- y / p
  xc <- cbind(1, size / p)
  cw <- 1 - p
  fit <- stats::lm.wfit(xc, w, cw)
  by_hand <- 6 / (6 - 2) * sum(cw * fit$residuals^2)
  res <- estimate_total(y, 1:6, prob, design = "balanced", balance = bal)
  expect_identical(res$method, "balanced_residuals")
  expect_equal(res$se^2, by_hand)
  frame <- data.frame(y = c(y, 0, 0, 0, 0))
  d <- as_svydesign(frame, 1:6, prob, design = "balanced", balance = bal)
  expect_equal(as.numeric(survey::SE(survey::svytotal(~y, d)))^2, by_hand, tolerance = 1e-10)
  # What the balancing variables explain does not vary: a y linear in them
  # has no variance.
  lin <- 2 * size + 5 * p
  expect_equal(estimate_total(lin, 1:6, prob, "balanced", balance = bal)$se, 0)
  # A repeated (collinear) balancing column changes nothing.
  expect_equal(estimate_total(y, 1:6, prob, "balanced", balance = cbind(bal, 2 * bal[, 2]))$se,
               res$se)
  # Doubly balanced: the local mean variance of the same residuals.
  xy <- cbind(c(0, 1, 2, 0, 1, 2, 5, 5, 6, 6), c(0, 0, 0, 1, 1, 1, 5, 5, 6, 6))
  dbl <- estimate_total(y, 1:6, prob, "doubly_balanced", x = xy, balance = bal)
  expect_equal(dbl$se^2, brute_local_mean(fit$residuals, xy[1:6, ]))
  d2 <- as_svydesign(frame, 1:6, prob, "doubly_balanced", x = xy, balance = bal)
  expect_equal(as.numeric(survey::SE(survey::svytotal(~y, d2)))^2, dbl$se^2, tolerance = 1e-10)
})

test_that("the balanced variance adds the landing term of the observed imbalance", {
  skip_if_not_installed("survey")
  # The six units of the worked example, from a population whose sizes the
  # sample does not balance (estimate 57.25, total 31) and, in the
  # stratified case, whose stratum sums are not whole.
  y <- c(4, 9, 3, 12, 7, 5)
  p <- c(0.2, 0.5, 0.25, 0.8, 0.4, 0.3)
  size <- c(2, 6, 1, 9, 4, 3)
  prob <- c(p, 0.9, 0.9, 0.9, 0.85)
  pop_size <- c(size, 2, 2, 1, 1)
  bal <- cbind(prob, pop_size)
  frame <- data.frame(y = c(y, 0, 0, 0, 0))
  w <- y / p
  cw <- 1 - p
  by_hand <- function(xc, d, y) {
    fit <- stats::lm.wfit(xc, y / p, cw)
    q <- ncol(xc)
    c(dt = 6 / (6 - q) * sum(cw * fit$residuals^2), landing = sum(d * fit$coefficients)^2)
  }
  strata <- c("a", "a", "b", "b", "b", "a", "a", "b", "b", "b")
  cases <- list(
    list(label = "size and prob", balance = bal, strata = NULL, xc = cbind(1, size / p),
         d = c(6 - sum(prob), sum(size / p) - sum(pop_size))),
    list(label = "size alone", balance = pop_size, strata = NULL, xc = cbind(size / p),
         d = sum(size / p) - sum(pop_size)),
    # Stratum sums 1.9 and 4.1 against sample sizes 3 and 3.
    list(label = "strata", balance = pop_size, strata = strata,
         xc = cbind(size / p, a = strata[1:6] == "a", b = strata[1:6] == "b"),
         d = c(sum(size / p) - sum(pop_size), 3 - sum(prob[strata == "a"]),
               3 - sum(prob[strata == "b"])))
  )
  for (case in cases) {
    expected <- by_hand(case$xc, case$d, y)
    expect_gt(expected[["landing"]], expected[["dt"]] / 100)
    res <- estimate_total(y, 1:6, prob, "balanced", balance = case$balance, strata = case$strata)
    expect_equal(res$se^2, sum(expected), tolerance = 1e-12, info = case$label)
    d <- as_svydesign(frame, 1:6, prob, "balanced", balance = case$balance,
                      strata = case$strata)
    expect_equal(as.numeric(survey::SE(survey::svytotal(~y, d)))^2, sum(expected),
                 tolerance = 1e-10, info = case$label)
    # The landing term is one replicate of its own: the last, whose total
    # differs from the full sample's by the imbalance times the coefficients
    # (signed), for every study variable.
    fit <- stats::lm.wfit(case$xc, w, cw)
    last <- weights(d, "replication")[, ncol(weights(d, "replication"))]
    expect_equal(sum(last * y) - sum(w), sum(case$d * fit$coefficients), tolerance = 1e-10,
                 info = case$label)
    # A y linear in the balancing variables varies only through the
    # landing: its standard error is its actual error.
    lin <- drop(case$xc %*% seq_len(ncol(case$xc))) * p
    pop_lin <- drop(cbind(if (ncol(case$xc) == 2L && is.null(case$strata)) prob, pop_size,
                          if (!is.null(case$strata)) prob * outer(strata, c("a", "b"), "=="))
                    %*% seq_len(ncol(case$xc)))
    res <- estimate_total(lin, 1:6, prob, "balanced", balance = case$balance,
                          strata = case$strata)
    expect_equal(res$se, abs(res$estimate - sum(pop_lin)), tolerance = 1e-10, info = case$label)
  }
  # A certain unit is in every sample: whatever its values, it leaves the
  # imbalance and the landing term as they were.
  res <- estimate_total(y, 1:6, prob, "balanced", balance = bal)
  for (value in c(0, 1e4)) {
    with_certain <- estimate_total(c(y, 50), c(1:6, 11), c(prob, 1), "balanced",
                                   balance = rbind(bal, c(1, value)))
    expect_equal(with_certain$se, res$se, tolerance = 1e-12)
  }
  # Doubly balanced: the local mean variance of the residuals plus the same
  # landing term.
  xy <- cbind(c(0, 1, 2, 0, 1, 2, 5, 5, 6, 6), c(0, 0, 0, 1, 1, 1, 5, 5, 6, 6))
  fit <- stats::lm.wfit(cbind(1, size / p), w, cw)
  landing <- sum(cases[[1]]$d * fit$coefficients)^2
  dbl <- estimate_total(y, 1:6, prob, "doubly_balanced", x = xy, balance = bal)
  expect_equal(dbl$se^2, brute_local_mean(fit$residuals, xy[1:6, ]) + landing)
  d2 <- as_svydesign(frame, 1:6, prob, "doubly_balanced", x = xy, balance = bal)
  expect_equal(as.numeric(survey::SE(survey::svytotal(~y, d2)))^2, dbl$se^2, tolerance = 1e-10)
  # With random signs the landing stays one exact replicate more.
  d3 <- withr::with_seed(4, as_svydesign(frame, 1:6, prob, "balanced", balance = bal,
                                         replicates = 10))
  expect_identical(ncol(weights(d3, "replication")), 11L)
  expect_equal(weights(d3, "replication")[, 11], weights(as_svydesign(
    frame, 1:6, prob, "balanced", balance = bal), "replication")[, 7])
})

test_that("the balanced variance does not depend on the units of the balancing columns", {
  skip_if_not_installed("survey")
  withr::local_seed(31)
  N <- 400
  size <- rlnorm(N, 0, 0.5)
  turnover <- size * runif(N, 800, 1200) * 100
  xy <- cbind(runif(N), runif(N))
  y <- 3 + 2 * size + 1e-4 * turnover + rnorm(N, 0, 0.2)
  prob <- inclusion_probabilities(size, 30)
  strata <- rep(1:3, length.out = N)
  bal <- cbind(prob, turnover, size * runif(N, 0.9, 1.1))
  s <- cube(prob, bal)
  frame <- data.frame(y = y)
  se <- function(b, design = "balanced") {
    c(estimate_total(y[s], s, prob, design, x = if (design == "doubly_balanced") xy,
                     balance = b, strata = strata)$se,
      survey::SE(survey::svytotal(~y, as_svydesign(
        frame, s, prob, design, x = if (design == "doubly_balanced") xy, balance = b,
        strata = strata))))
  }
  for (design in c("balanced", "doubly_balanced")) {
    ref <- se(bal, design)
    expect_true(all(is.finite(ref) & ref > 0))
    for (j in 1:3) {
      for (factor in c(1e6, 1e-6, 1e200)) {
        b <- bal
        b[, j] <- b[, j] * factor
        expect_equal(se(b, design), ref, tolerance = 1e-9,
                     info = sprintf("%s, column %d times %g", design, j, factor))
      }
    }
  }
})

test_that("the landing term from redraws is t(B) Sigma B on a stream of its own", {
  skip_if_not_installed("survey")
  withr::local_seed(33)
  N <- 300
  size <- runif(N, 1, 5)
  area <- size * runif(N, 0.5, 1.5)
  depth <- runif(N, 1, 3)
  y <- 4 * depth + 2 * area + rnorm(N, 0, 0.1)
  prob <- inclusion_probabilities(size, 25)
  strata <- rep(c("n", "s"), length.out = N)
  bal <- cbind(area, depth)
  frame <- data.frame(y = y)
  s <- suppressWarnings(cube_stratified(prob, bal, strata))
  # Redraws replayed from a list, so Sigma can be computed by hand.
  pool <- replicate(20, suppressWarnings(cube_stratified(prob, bal, strata)), simplify = FALSE)
  replay <- function() {
    i <- 0L
    function() {
      i <<- i + 1L
      pool[[i]]
    }
  }
  imbalance <- function(u) {
    c(colSums(bal[u, ] / prob[u]) - colSums(bal),
      vapply(c("n", "s"), function(h) sum(strata[u] == h) - sum(prob[strata == h]), 0))
  }
  d <- vapply(pool, imbalance, numeric(4))
  sigma <- tcrossprod(d) / 20
  p <- prob[s]
  xc <- cbind(bal[s, ] / p, strata[s] == "n", strata[s] == "s")
  fit <- stats::lm.wfit(xc, y[s] / p, 1 - p)
  b <- fit$coefficients
  expected <- length(s) / (length(s) - 4) * sum((1 - p) * fit$residuals^2) +
    drop(t(b) %*% sigma %*% b)
  before <- .Random.seed
  res <- estimate_total(y[s], s, prob, "balanced", balance = bal, strata = strata,
                        redraw = replay(), redraws = 20)
  expect_identical(.Random.seed, before)
  expect_equal(res$se^2, expected, tolerance = 1e-10)
  des <- as_svydesign(frame, s, prob, "balanced", balance = bal, strata = strata,
                      redraw = replay(), redraws = 20)
  expect_identical(.Random.seed, before)
  expect_equal(as.numeric(survey::SE(survey::svytotal(~y, des)))^2, expected, tolerance = 1e-10)
  # One replicate per kept balancing variable carries the landing term.
  expect_identical(ncol(weights(des, "replication")), sum(p < 1) + 4L)
  # A real design drawn on its own stream: the same seed gives the same
  # standard error, and the caller's stream does not move.
  draw <- function() suppressWarnings(cube_stratified(prob, bal, strata))
  a <- estimate_total(y[s], s, prob, "balanced", balance = bal, strata = strata,
                      redraw = draw, redraws = 30, redraw_seed = 7)
  expect_identical(.Random.seed, before)
  b2 <- estimate_total(y[s], s, prob, "balanced", balance = bal, strata = strata,
                       redraw = draw, redraws = 30, redraw_seed = 7)
  expect_identical(a, b2)
  # Without a seed in the session the redraws leave none behind.
  rm(".Random.seed", envir = globalenv())
  estimate_total(y[s], s, prob, "balanced", balance = bal, strata = strata,
                 redraw = draw, redraws = 5)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  assign(".Random.seed", before, envir = globalenv())
  cases <- list(
    list(quote(estimate_total(y[s], s, prob, "fixed_size", redraw = draw)),
         "`redraw` is given but `design = \"fixed_size\"` does not use it: redraws serve the landing term of the balanced designs"),
    list(quote(estimate_total(y[s], s, prob, "balanced", balance = bal, redraw = s)),
         "`redraw` must be a function without arguments that draws a sample of the same design, such as `function() cube(prob, balance)`, not of type integer"),
    list(quote(estimate_total(y[s], s, prob, "balanced", balance = bal, redraw = draw,
                              redraws = 1)),
         "`redraws` must be at least 2, not 1"),
    list(quote(estimate_total(y[s], s, prob, "balanced", balance = bal, redraw = draw,
                              redraw_seed = NA)),
         "`redraw_seed` must be a single whole number"),
    list(quote(estimate_total(y[s], s, prob, "balanced", balance = bal,
                              redraw = function() c(1, 1e6))),
         "`redraw()` must hold unit numbers from 1 to 300 (or be a 0/1 indicator of length 300): element 2 is 1e+06")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
})

test_that("survey statistics run on the replicate designs", {
  skip_if_not_installed("survey")
  fx <- tied_fixture()
  d <- as_svydesign(fx$frame, fx$s, fx$prob, design = "spatially_balanced", x = fx$x)
  m <- survey::svymean(~volume, d)
  r <- survey::svyratio(~volume, ~area, d)
  by <- survey::svyby(~volume, ~region, d, survey::svymean)
  g <- survey::svyglm(volume ~ area, d)
  q <- survey::svyquantile(~volume, d, 0.5)
  for (se in list(survey::SE(m), survey::SE(r), survey::SE(by), survey::SE(g), survey::SE(q))) {
    expect_true(all(is.finite(se) & se > 0))
  }
  # Calibrated on the area's known total, the area has no variance left.
  cal <- survey::calibrate(d, ~area, population = c(`(Intercept)` = nrow(fx$frame),
                                                    area = sum(fx$frame$area)))
  expect_equal(unname(coef(survey::svytotal(~area, cal))), sum(fx$frame$area))
  expect_lt(as.numeric(survey::SE(survey::svytotal(~area, cal))), 1e-6)
  # The spread shows: a smooth trend in the coordinates gives a smaller mean
  # standard error than Brewer's approximation for the same sample.
  brewer_design <- as_svydesign(fx$frame, fx$s, fx$prob, strata = fx$frame$region)
  dstr <- as_svydesign(fx$frame, fx$s, fx$prob, "spatially_balanced", x = fx$x,
                       strata = fx$frame$region)
  expect_lt(as.numeric(survey::SE(survey::svymean(~volume, dstr))),
            as.numeric(survey::SE(survey::svymean(~volume, brewer_design))))
})

test_that("samples where nothing is random give standard errors of 0; one unit is refused", {
  skip_if_not_installed("survey")
  frame <- data.frame(y = c(3, 1, 4, 1, 5), a = c(0, 1, 2, 3, 4))
  xy <- cbind(frame$a, 0)
  certain <- c(1, 1, 0.5, 0.5, 1)
  for (design in c("fixed_size", "poisson", "spatially_balanced")) {
    x <- if (design == "spatially_balanced") xy
    # A take-all sample, and certain units only.
    all_in <- as_svydesign(frame, 1:5, rep(1, 5), design = design, x = x)
    expect_equal(as.numeric(survey::SE(survey::svytotal(~y, all_in))), 0, info = design)
    expect_equal(coef(survey::svytotal(~y, all_in)), c(y = 14), info = design)
    expect_equal(as.numeric(survey::SE(survey::svymean(~y, all_in))), 0, info = design)
    only <- suppressWarnings(as_svydesign(frame, c(1, 2, 5), certain, design = design, x = x))
    expect_equal(as.numeric(survey::SE(survey::svytotal(~y, only))), 0, info = design)
  }
  # One unit drawn with probability below 1.
  one <- rep(0.2, 5)
  expect_identical(error_text(as_svydesign(frame, 3, one)),
                   "the sample has a single unit that is not certain: the variance of a fixed size design cannot be estimated from one unit")
  expect_identical(error_text(as_svydesign(frame, 3, one, "spatially_balanced", x = xy)),
                   "the sample has a single unit that is not certain: the variance of a spatially balanced design cannot be estimated from one unit")
  # Poisson sampling estimates a variance from one unit: (1 - p) (y / p)^2,
  # by replicates (survey's Poisson design refuses a single unit).
  d <- as_svydesign(frame, 3, one, design = "poisson")
  expect_s3_class(d, "svyrep.design")
  expect_equal(as.numeric(survey::SE(survey::svytotal(~y, d)))^2, 0.8 * 20^2)
  # A stratum of one unit that is not certain is named.
  expect_identical(error_text(as_svydesign(frame, c(1, 2, 3, 4), c(0.5, 0.5, 1, 0.5, 0.5),
                                           "spatially_balanced", x = xy,
                                           strata = c("a", "a", "b", "b", "b"))),
                   "stratum \"b\" has a single unit that is not certain: the variance of a spatially balanced design cannot be estimated from one unit")
})

test_that("as_svydesign refuses an empty sample and takes a stratum level NA", {
  skip_if_not_installed("survey")
  # Regression: both failed inside survey with "missing value where TRUE/FALSE needed".
  frame <- data.frame(y = c(3, 1, 4, 1, 5, 9, 2, 6))
  prob <- rep(0.5, 8)
  for (design in c("fixed_size", "poisson")) {
    expect_error(as_svydesign(frame, integer(0), prob, design = design, strata = rep(1:2, 4)),
                 "`sample` has no units: a survey design needs at least one sampled unit",
                 class = "marlune_error_argument")
  }
  g <- factor(c("a", "a", "a", "a", NA, NA, NA, NA), exclude = NULL)
  s <- c(1, 3, 5, 6)
  for (design in c("fixed_size", "poisson")) {
    d <- as_svydesign(frame, s, prob, design = design, strata = g)
    total <- survey::svytotal(~y, d)
    expect_equal(coef(total), c(y = sum(frame$y[s] / 0.5)), info = design)
    # The stratum NA counts as a stratum: the same as naming it.
    named <- as_svydesign(frame, s, prob, design = design, strata = rep(c("a", "z"), each = 4))
    expect_equal(survey::SE(total), survey::SE(survey::svytotal(~y, named)), info = design)
  }
})

test_that("the design is named, never guessed from the arguments given", {
  prob <- rep(0.2, 20)
  s <- c(2, 5, 11, 17)
  x <- cbind(1:20, 0)
  cases <- list(
    list(quote(estimate_total(1:4, s, prob, x = x)),
         "`x` is given but `design = \"fixed_size\"` does not use it: for a sample spread in `x` name `design = \"spatially_balanced\"` (or \"doubly_balanced\" with `balance`)"),
    list(quote(estimate_total(1:4, s, prob, "spatially_balanced")),
         "`design = \"spatially_balanced\"` needs the spreading data `x`: the data the sample was spread in, one row per population unit"),
    list(quote(estimate_total(1:4, s, prob, "balanced", x = x)),
         "`design = \"balanced\"` needs the balancing data `balance`: the variables the sample was balanced on, one row per population unit"),
    list(quote(estimate_total(1:4, s, prob, "poisson", balance = x)),
         "`balance` is given but `design = \"poisson\"` does not use it: for a balanced sample name `design = \"balanced\"` (or \"doubly_balanced\" with `x`)"),
    # The old fourth argument was `x`.
    list(quote(estimate_total(1:4, s, prob, x)),
         "`design` must be one of \"fixed_size\", \"poisson\", \"spatially_balanced\", \"balanced\", \"doubly_balanced\", not of type double; the spreading data go in `x =`, the balancing data in `balance =`"),
    list(quote(estimate_total(1:4, s, prob, "spread")),
         "`design` must be one of \"fixed_size\", \"poisson\", \"spatially_balanced\", \"balanced\", \"doubly_balanced\", not \"spread\""),
    list(quote(estimate_total(1:4, s, prob, variance = "auto")),
         "`variance` is deprecated and no longer guesses (\"auto\"): name the design, `design = \"fixed_size\"`, \"poisson\", \"spatially_balanced\", \"balanced\" or \"doubly_balanced\"")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
  # The old names still work, with a warning that names the new one.
  expect_warning(old <- estimate_total(1:4, s, prob, x = x, variance = "local_mean"),
                 "`variance = \"local_mean\"` is deprecated: use `design = \"spatially_balanced\"`",
                 fixed = TRUE)
  expect_identical(old, estimate_total(1:4, s, prob, "spatially_balanced", x = x))
  skip_if_not_installed("survey")
  frame <- data.frame(y = 1:20)
  expect_identical(error_text(as_svydesign(frame, s, prob, "spatially_balanced")),
                   "`design = \"spatially_balanced\"` needs the spreading data `x`: the data the sample was spread in, one row per population unit")
  expect_identical(error_text(as_svydesign(frame, s, prob, "spatially_balanced", x = x,
                                           replicates = 1)),
                   "`replicates` must be at least 2, not 1")
  # Regression: `replicates` with the fixed-size design was ignored without a
  # word, while an unused `x` was an error.
  for (r in list(500, 1)) {
    e <- tryCatch(as_svydesign(frame, s, prob, replicates = r), error = identity)
    expect_s3_class(e, "marlune_error_argument")
    expect_identical(e$argument, "replicates")
    expect_identical(conditionMessage(e), paste0(
      "`replicates` is given but `design = \"fixed_size\"` does not use it: its variance is ",
      "Brewer's approximation in a `survey.design`, without replicates; replicates serve ",
      "`design = \"spatially_balanced\"`, \"balanced\" and \"doubly_balanced\""))
  }
  expect_s3_class(as_svydesign(frame, s, prob), "survey.design")
})
