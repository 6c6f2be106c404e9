# Totals of a sample and their variances, for every design family.

test_that("the local mean variance leaves certain units out and adds up over strata", {
  pop <- survey_frame()
  x <- as.matrix(pop$frame[c("east", "north")])
  strata <- pop$frame$region
  legacy <- c(4, 31)
  prob <- inclusion_probabilities(pop$frame$area, c(a = 4, b = 4, c = 4), strata = strata,
                                  certain = legacy)
  withr::local_seed(28)
  s <- lpm2(prob, x, strata = strata)
  expect_true(all(legacy %in% s))
  y <- pop$frame$volume[s]
  open <- prob[s] < 1
  res <- estimate_total(y, s, prob, design = "spatially_balanced", x = x)
  expect_equal(res$estimate, sum(y / prob[s]))
  expect_equal(res$se^2, local_mean_variance(y[open], prob[s][open], x[s[open], ]))
  by_stratum <- vapply(c("a", "b", "c"), function(h) {
    in_h <- open & strata[s] == h
    local_mean_variance(y[in_h], prob[s][in_h], x[s[in_h], , drop = FALSE])
  }, numeric(1))
  stratified <- estimate_total(y, s, prob, design = "spatially_balanced", x = x, strata = strata)
  expect_equal(stratified$se^2, sum(by_stratum))
  expect_identical(stratified$estimate, res$estimate)
  # A census has no variance.
  expect_identical(estimate_total(c(1, 2), 1:2, c(1, 1, 0), design = "spatially_balanced",
                                  x = 1:3)$se, 0)
})

test_that("Deville's variance equals the direct formula", {
  # Four sampled units with worked numbers.
  y <- c(3, 7, 2, 10)
  p <- c(0.2, 0.5, 0.25, 0.8)
  w <- y / p
  a <- 1 - p
  direct <- sum(a * (w - sum(a * w) / sum(a))^2) / (1 - sum(a^2) / sum(a)^2)
  prob <- c(p, 0.25)
  res <- estimate_total(y, 1:4, prob)
  expect_identical(res$method, "deville")
  expect_equal(res$estimate, sum(w))
  expect_equal(res$se^2, direct)
  # Worked by hand: sum(a w^2) - T^2 / S = 190.25 / 9, and
  # 1 / (1 - Q / S^2) = 5.0625 / 3.57.
  expect_equal(res$se^2, 963.140625 / 32.13)
  # The sample's order does not matter as long as y follows it.
  expect_equal(estimate_total(rev(y), 4:1, prob), res)
  # Certain units add nothing to the variance; a census has none.
  expect_equal(estimate_total(c(y, 4), 1:5, c(p, 1))$se, res$se)
  expect_identical(estimate_total(c(1, 2), 1:2, c(1, 1, 0))$se, 0)
  # One uncertain unit leaves nothing to compare with.
  expect_true(is.nan(estimate_total(5, 2, c(0.1, 0.3))$se))
})

test_that("a single uncertain unit gives the documented NaN whatever its mean rounds to", {
  # Regression: the unit's weighted mean a w / a rounded away from w and
  # Deville's variance came out tiny / 0 = Inf instead of 0 / 0.
  cases <- list(
    list(y = 9.7240402399644612, sample = 3,
         prob = c(0.86072824127040803, 0.65770146576687694, 0.65206381771713495)),
    list(y = c(3, 7.44, 5), sample = 1:3, prob = c(1, 0.289, 1, 0.711)),
    list(y = c(3, 7.44, 5), sample = 1:3, prob = c(1, 0.289, 1, 0.711), strata = c(1, 1, 2, 2)),
    list(y = 1, sample = 1, prob = 0.5)
  )
  for (case in cases) {
    res <- estimate_total(case$y, case$sample, case$prob, strata = case$strata)
    expect_true(is.nan(res$se), info = deparse(case$prob))
    expect_equal(res$estimate, sum(case$y / case$prob[case$sample]))
  }
  # Two uncertain units still give their variance.
  two <- estimate_total(c(9.7240402399644612, 1), 3:2,
                        c(0.86072824127040803, 0.65770146576687694, 0.65206381771713495))
  expect_true(is.finite(two$se))
})

test_that("estimate_total refuses study values that do not fit the sample", {
  prob <- rep(0.2, 20)
  s <- c(2, 5, 11, 17)
  cases <- list(
    list(call = quote(estimate_total(1:20, s, prob)),
         msg = "`y` has 20 values but `sample` has 4 units; give `y` for the sampled units only, e.g. `y[sample]`"),
    list(call = quote(estimate_total(1:3, s, prob)), msg = "`y` has 3 values but `sample` has 4 units"),
    list(call = quote(estimate_total(c(1, NA, 3, 4), s, prob)), msg = "`y` must be finite: element 2 is NA"),
    list(call = quote(estimate_total(1:4, s, prob, "spatially_balanced", x = cbind(c(1:10, NA, 12:20)))),
         msg = "`x` must be finite for the sampled units: unit 11 is not"),
    list(call = quote(estimate_total(1:4, s, prob, "spatially_balanced", x = 1:20, k = 0)),
         msg = "`k` must be a positive whole number, not 0"),
    list(call = quote(estimate_total(1:4, s, prob, "spatially_balanced", x = cbind(1:19))),
         msg = "`x` has 19 rows but `prob` has 20 values"),
    list(call = quote(estimate_total(1:4, s, prob, "balanced", balance = cbind(c(1:4, NaN, 6:20)))),
         msg = "`balance` must be finite for the sampled units: unit 5 is not"),
    list(call = quote(estimate_total(1:4, s, replace(prob, 5, 1.2))), msg = "`prob` must be probabilities in [0, 1]: unit 5 is 1.2")
  )
  for (case in cases) expect_identical(error_text(eval(case$call)), case$msg)
})

test_that("estimate_total with spreading data uses the local mean variance", {
  pop <- survey_frame()
  x <- as.matrix(pop$frame[c("east", "north")])
  withr::local_seed(26)
  s <- lpm2(pop$prob, x)
  y <- pop$frame$volume[s]
  lmv <- local_mean_variance
  res <- estimate_total(y, s, pop$prob, "spatially_balanced", x = x)
  expect_identical(res$method, "local_mean")
  expect_equal(res$estimate, sum(y / pop$prob[s]))
  expect_equal(res$se, sqrt(lmv(y, pop$prob[s], x[s, , drop = FALSE], k = 4)))
  expect_equal(estimate_total(y, s, pop$prob, "spatially_balanced", x = x, k = 6)$se,
               sqrt(lmv(y, pop$prob[s], x[s, , drop = FALSE], k = 6)))
  # Deville's approximation for a fixed-size design, with the same estimate.
  dev <- estimate_total(y, s, pop$prob, design = "fixed_size")
  expect_identical(dev$method, "deville")
  expect_identical(dev$estimate, res$estimate)
  skip_if_not_installed("sf")
  layer <- sf::st_as_sf(pop$frame, coords = c("east", "north"), crs = 3006)
  expect_equal(estimate_total(y, s, pop$prob, "spatially_balanced", x = layer), res)
})

test_that("balancing columns in natural units give a standard error, never a raw failure", {
  # Regression: a column 10^6 times another, or values of 1e200, failed with R's "system is
  # computationally singular" or gave a silent NaN.
  withr::local_seed(32)
  N <- 2000
  size <- rlnorm(N, 3, 0.5)
  y <- 2 * size + rnorm(N)
  prob <- inclusion_probabilities(size, 50)
  cases <- list(
    cbind(prob, size, size * 1e6 + rnorm(N)),
    cbind(prob, size * 1e200, runif(N)),
    cbind(prob * 0.03, size * 1e5 * runif(N, 0.9, 1.1))
  )
  for (bal in cases) {
    s <- cube(prob, bal)
    res <- estimate_total(y[s], s, prob, "balanced", balance = bal)
    rescaled <- estimate_total(y[s], s, prob, "balanced",
                               balance = sweep(bal, 2L, apply(abs(bal), 2L, max), "/"))
    expect_true(is.finite(res$se) && res$se > 0)
    expect_equal(res$se, rescaled$se, tolerance = 1e-9)
  }
})

test_that("a balanced variance that cannot be computed is an error that says why", {
  # Regression: these gave a standard error of NaN.
  prob <- c(0.5, 0.5, 0.5, 0.5)
  cases <- list(
    list(call = quote(estimate_total(c(1, 2), 1:2, prob, "balanced",
                                     balance = cbind(prob, 1:4, c(2, 7, 1, 8)))),
         msg = "the sample has no more units that are not certain than independent balancing variables: the balanced variance cannot be estimated"),
    list(call = quote(estimate_total(c(1, 2, 3), 1:3, prob, "balanced",
                                     balance = cbind(c(1e308, 1, 2, 3)))),
         msg = "the balanced variance cannot be computed: `balance` divided by `prob` is not finite for the unit at position 1 of `sample`; divide the column by a power of ten"),
    list(call = quote(estimate_total(c(1, 2, 3), 1:3, prob, "balanced",
                                     balance = cbind(c(1, 2, 3, NA)))),
         msg = "`balance` must be finite for the units of positive probability, whose totals the balanced variance compares the sample with: unit 4 is not"),
    list(call = quote(estimate_total(c(1, 2, 3), 1:3, rep(0.6, 5), "balanced",
                                     balance = cbind(c(1, 2, 3, 1.7e308, 1.7e308)))),
         msg = "the total of `balance` column 1 overflows: divide the column by a power of ten"),
    list(call = quote(estimate_total(c(1e300, 2, 3), 1:3, prob, "balanced",
                                     balance = cbind(c(1, 2, 3, 4)))),
         msg = "the balanced variance is not finite: `y` divided by `prob` is too large for its square to be represented; divide `y` by a power of ten")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$msg, fixed = TRUE, class = "marlune_error_argument")
  }
})

# The Horvitz-Thompson and Sen-Yates-Grundy variances as double sums over
# ordered pairs, written out from their definitions.
ht_direct <- function(y, p, pij) {
  w <- y / p
  v <- 0
  for (i in seq_along(y)) for (j in seq_along(y)) {
    v <- v + if (i == j) (1 - p[i]) * w[i]^2 else (1 - p[i] * p[j] / pij[i, j]) * w[i] * w[j]
  }
  v
}

syg_direct <- function(y, p, pij) {
  w <- y / p
  v <- 0
  for (i in seq_along(y)) for (j in seq_along(y)) {
    if (i != j) v <- v + (p[i] * p[j] - pij[i, j]) / pij[i, j] * (w[i] - w[j])^2
  }
  v / 2
}

test_that("estimate_total's Horvitz-Thompson and Sen-Yates-Grundy variances are the double sums", {
  withr::local_seed(31)
  N <- 60
  size <- runif(N, 1, 6)
  y_all <- 4 * size + rnorm(N)
  prob <- inclusion_probabilities(size, 9)
  samples <- list(sampford = sampford(prob), conditional_poisson = conditional_poisson(prob, 9),
                  systematic = systematic(prob), poisson = poisson_design(prob))
  for (name in names(samples)) {
    s <- samples[[name]]
    y <- y_all[s]
    design <- if (name == "poisson") "poisson" else "fixed_size"
    pij <- joint_inclusion_probabilities(prob, design = name, units = s,
                                         n = if (name == "conditional_poisson") 9)
    # The design's own first-order probabilities: `prob`, except for
    # conditional Poisson sampling.
    p <- diag(pij)
    if (name != "conditional_poisson") expect_equal(unname(p), prob[s], tolerance = 1e-14)
    forms <- if (name == "poisson") "horvitz_thompson" else c("horvitz_thompson", "sen_yates_grundy")
    for (form in forms) {
      direct <- unname(if (form == "horvitz_thompson") ht_direct(y, p, pij) else
        syg_direct(y, p, pij))
      info <- paste(name, form)
      if (direct < 0) {
        # A systematic sample in list order can give a negative estimate.
        expect_warning(by_name <- estimate_total(y, s, prob, design = design, joint = name,
                                                 joint_variance = form),
                       "variance estimate of this sample is negative", info = info)
        expect_identical(by_name$se, NaN)
        next
      }
      by_name <- estimate_total(y, s, prob, design = design, joint = name, joint_variance = form)
      expect_equal(by_name$se^2, direct, tolerance = 1e-12, info = info)
      expect_identical(by_name$method, form)
      expect_identical(by_name$estimate, sum(y / p))
      if (name != "conditional_poisson") {
        # A matrix given in the sample's order: the same estimate.
        by_matrix <- estimate_total(y, s, prob, design = design, joint = pij, joint_variance = form)
        expect_equal(by_matrix$se, by_name$se, tolerance = 1e-10, info = info)
      }
    }
  }
  # Poisson sampling: the Horvitz-Thompson form is the design's own variance.
  s <- samples$poisson
  expect_equal(estimate_total(y_all[s], s, prob, design = "poisson", joint = "poisson")$se,
               estimate_total(y_all[s], s, prob, design = "poisson")$se, tolerance = 1e-13)
})

test_that("the pairwise variances add up over strata and leave certain units out", {
  withr::local_seed(32)
  strata <- rep(c("a", "b"), c(12, 15))
  a <- inclusion_probabilities(runif(11), 3)
  # Unit 3 is certain: stratum "a" draws 4 units.
  prob <- c(a[1:2], 1, a[3:11], inclusion_probabilities(runif(15), 5))
  s <- sampford(prob, strata = strata)
  y <- rnorm(length(s), 10)
  res <- estimate_total(y, s, prob, joint = "sampford", joint_variance = "sen_yates_grundy",
                        strata = strata)
  by_stratum <- vapply(c("a", "b"), function(h) {
    members <- which(strata == h)
    in_h <- s %in% members
    pij <- joint_inclusion_probabilities(prob[members], design = "sampford",
                                         units = match(s[in_h], members))
    syg_direct(y[in_h], prob[s[in_h]], pij)
  }, numeric(1))
  expect_equal(res$se^2, sum(by_stratum), tolerance = 1e-12)
  # The certain unit 3 changes the total, not the variance.
  at3 <- which(s == 3)
  expect_length(at3, 1L)
  moved <- replace(y, at3, y[at3] + 100)
  expect_equal(estimate_total(moved, s, prob, joint = "sampford", strata = strata)$se,
               estimate_total(y, s, prob, joint = "sampford", strata = strata)$se,
               tolerance = 1e-12)
})

test_that("joint matrices and designs that do not fit are refused naming the argument", {
  prob <- c(0.2, 0.4, 0.6, 0.8, 0.5, 0.5)
  s <- c(2L, 4L, 5L)
  y <- c(3, 5, 4)
  pij <- joint_inclusion_probabilities(prob * 3 / sum(prob), design = "sampford", units = s)
  p3 <- prob * 3 / sum(prob)
  skewed <- pij
  skewed[1, 2] <- skewed[1, 2] + 0.01
  zero <- pij
  zero[2, 3] <- zero[3, 2] <- 0
  cases <- list(
    list(quote(estimate_total(y, s, p3, joint = pij[-1, -1])), "joint",
         paste0("`joint` must be a 3 x 3 matrix, one row and column per sampled unit in the ",
                "order of `sample`, not 2 x 2")),
    list(quote(estimate_total(y, s, p3, joint = pij[, -1])), "joint",
         paste0("`joint` must be a 3 x 3 matrix, one row and column per sampled unit in the ",
                "order of `sample`, not 3 x 2")),
    list(quote(estimate_total(y, s, p3, joint = skewed)), "joint",
         sprintf("`joint` must be symmetric: element [2, 1] is %s but [1, 2] is %s",
                 format(skewed[2, 1], digits = 15), format(skewed[1, 2], digits = 15))),
    list(quote(estimate_total(y, s, p3, joint = replace(pij, 5, 1.5))), "joint",
         "`joint` must hold probabilities in [0, 1]: element [2, 2] is 1.5"),
    list(quote(estimate_total(y, s, p3, joint = pij[3:1, 3:1])), "joint",
         sprintf(paste0("`joint` must have the sampled units' inclusion probabilities on its ",
                        "diagonal: element [1, 1] is %s but `prob` of unit 2 is %s"),
                 format(pij[3, 3], digits = 15), format(p3[2], digits = 15))),
    list(quote(estimate_total(y, s, p3, joint = zero)), "joint",
         paste0("`joint` gives units 4 and 5 a joint inclusion probability of 0: the design ",
                "never selects them together, and the Horvitz-Thompson and Sen-Yates-Grundy ",
                "variances cannot be estimated (for a systematic sample in list order use ",
                "`joint = NULL`)")),
    list(quote(estimate_total(y, s, p3, joint = "brewer")), "joint",
         paste0("`joint` must be one of \"poisson\", \"conditional_poisson\", \"sampford\", ",
                "\"systematic\", not \"brewer\"")),
    list(quote(estimate_total(y, s, p3, joint = pij, joint_variance = "yates")), "joint_variance",
         "`joint_variance` must be one of \"horvitz_thompson\", \"sen_yates_grundy\", not \"yates\""),
    list(quote(estimate_total(y, s, prob, design = "poisson", joint = "poisson",
                              joint_variance = "sen_yates_grundy")), "joint_variance",
         paste0("`joint_variance = \"sen_yates_grundy\"` needs a design of fixed size, but ",
                "`joint = \"poisson\"` has a random size: use `joint_variance = \"horvitz_thompson\"`")),
    list(quote(estimate_total(y, s, p3, design = "poisson", joint = pij,
                              joint_variance = "sen_yates_grundy")), "joint_variance",
         paste0("`joint_variance = \"sen_yates_grundy\"` needs a design of fixed size, but ",
                "`design = \"poisson\"` has a random size: use `joint_variance = \"horvitz_thompson\"`")),
    list(quote(estimate_total(y, s, c(0.3, 0.4, 0.6, 0.8, 0.5, 0.5), joint = "systematic",
                              joint_variance = "sen_yates_grundy")), "joint_variance",
         paste0("`joint_variance = \"sen_yates_grundy\"` needs a design of fixed size, but a ",
                "systematic sample whose `sum(prob)` is not whole has a random size: use ",
                "`joint_variance = \"horvitz_thompson\"`")),
    list(quote(estimate_total(y, s, prob, joint = "poisson")), "joint",
         "`joint = \"poisson\"` is a design of random size: name `design = \"poisson\"` too"),
    list(quote(estimate_total(y, s, p3, design = "poisson", joint = "sampford")), "joint",
         paste0("`joint = \"sampford\"` is a design of fixed size, but `design = \"poisson\"` ",
                "says the size is random")),
    list(quote(estimate_total(y, s, p3, design = "balanced", balance = p3, joint = pij)), "joint",
         paste0("`joint` gives the variance of a design without auxiliary data: it needs ",
                "`design = \"fixed_size\"` or \"poisson\", not \"balanced\""))
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(err, "marlune_error_argument")
    expect_identical(conditionMessage(err), case[[3L]])
    expect_identical(err$argument, case[[2L]])
  }
})

test_that("call_pairwise_variance runs the core's estimators with its size checks", {
  y <- c(2, 5, 3)
  p <- c(0.3, 0.5, 0.6)
  pij <- matrix(c(0.3, 0.12, 0.15, 0.12, 0.5, 0.28, 0.15, 0.28, 0.6), 3, 3)
  expect_equal(call_routine("call_pairwise_variance", y, p, pij, "horvitz_thompson"),
               ht_direct(y, p, pij), tolerance = 1e-14)
  expect_equal(call_routine("call_pairwise_variance", y, p, pij, "sen_yates_grundy"),
               syg_direct(y, p, pij), tolerance = 1e-14)
  # Any other method name gives the Horvitz-Thompson form.
  expect_identical(call_routine("call_pairwise_variance", y, p, pij, ""),
                   call_routine("call_pairwise_variance", y, p, pij, "horvitz_thompson"))
  expect_identical(error_text(call_routine("call_pairwise_variance", y, p, pij[-1, ], "x")),
                   "invalid size: 3 must be 2")
  expect_identical(error_text(call_routine("call_pairwise_variance", y, p[-1], pij, "x")),
                   "invalid size: 3 must be 2")
  expect_identical(error_text(call_routine("call_pairwise_variance", y, p,
                                           replace(pij, 4, 1.5), "x")),
                   "invalid range: 1.5 must be in the closed range [0, 1]")
  expect_identical(error_text(call_routine("call_pairwise_variance", y, p, as.vector(pij), "x")),
                   "object is not matrix")
})
