# A small population on a jittered grid with unequal probabilities summing to 6.
spatial_population <- function() {
  withr::with_seed(1, {
    xy <- as.matrix(expand.grid(x = 1:5, y = 1:4)) + matrix(runif(40, -0.2, 0.2), ncol = 2)
    prob <- rep(c(0.1, 0.2, 0.3, 0.4, 0.5), 4)
    list(x = unname(xy), prob = prob * 6 / sum(prob))
  })
}

spatial_designs <- list(lpm1 = lpm1, lpm1s = lpm1s, lpm2 = lpm2, scps = scps, lcps = lcps)

test_that("spatial designs reach their inclusion probabilities with fixed sizes", {
  pop <- spatial_population()
  withr::local_seed(2026)
  reps <- 3000
  for (name in names(spatial_designs)) {
    counts <- numeric(length(pop$prob))
    sizes <- integer(reps)
    for (r in seq_len(reps)) {
      s <- spatial_designs[[name]](pop$prob, pop$x, bucket_size = 3)
      counts[s] <- counts[s] + 1
      sizes[r] <- length(s)
      if (r <= 20) expect_false(is.unsorted(s, strictly = TRUE))
    }
    expect_true(within_binomial(counts / reps, pop$prob, reps), label = name)
    if (startsWith(name, "lpm")) expect_true(all(sizes == 6L), label = name)
    # Correlated Poisson sizes vary little around the expected size.
    expect_equal(mean(sizes), 6, tolerance = 0.05, label = name)
  }
})

test_that("the same seed gives the same sample, and R's stream continues after it", {
  pop <- spatial_population()
  for (name in names(spatial_designs)) {
    set.seed(12)
    a <- spatial_designs[[name]](pop$prob, pop$x)
    after <- runif(1)
    set.seed(12)
    expect_identical(spatial_designs[[name]](pop$prob, pop$x), a, label = name)
    expect_identical(runif(1), after, label = name)
  }
  # Two undecided units meet in one pivotal step: one uniform u, and the
  # second unit wins when 0.5 > u * 1.
  for (seed in 1:5) {
    set.seed(seed)
    u <- runif(2)
    set.seed(seed)
    s <- lpm2(c(0.5, 0.5), cbind(c(0, 1)))
    expect_identical(s, if (0.5 > u[1]) 2L else 1L)
    expect_identical(runif(1), u[2])
  }
})

# Runs `code` with R's generator of the given kind, then puts back the kind
# and R's stream as they were.
with_rng_kind <- function(kind, code) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) seed <- get(".Random.seed", envir = globalenv())
  old <- RNGkind(kind)
  on.exit({
    RNGkind(old[1])
    if (had_seed) assign(".Random.seed", seed, envir = globalenv())
  })
  code
}

knuth_kinds <- c("Knuth-TAOCP", "Knuth-TAOCP-2002")

test_that("with R's Knuth-TAOCP generators an integer draw takes three uniforms", {
  # Their uniforms lie on the lattice k 2^-30, so a word takes k1 2^34 +
  # k2 2^4 + (k3 %/% 2^26); modulo 3 that is k1 + k2 + k3 %/% 2^26.
  # Three units at 0, 1, 3: the drawn unit (u1 to u3) meets its one nearest
  # neighbour (unit 2 for units 1 and 3), drawn below 1 (u4 to u6); the
  # neighbour takes the pair when 0.5 > u7, and the unit left is sampled
  # when u8 < 0.5.
  x <- cbind(c(0, 1, 3))
  partner <- c(2L, 1L, 2L)
  for (kind in knuth_kinds) with_rng_kind(kind, {
    for (seed in 1:8) {
      set.seed(seed)
      u <- runif(9)
      k <- floor(u * 2^30)
      i <- (k[1] + k[2] + k[3] %/% 2^26) %% 3 + 1
      j <- partner[i]
      left <- setdiff(1:3, c(i, j))
      expected <- sort(c(if (0.5 > u[7]) j else i, if (u[8] < 0.5) left))
      set.seed(seed)
      expect_identical(lpm2(rep(0.5, 3), x), as.integer(expected), label = paste(kind, seed))
      expect_identical(runif(1), u[9], label = paste(kind, seed))
    }
  })
  # The kind R used is kept, and so is the default generator's stream.
  expect_identical(RNGkind()[1], "Mersenne-Twister")
})

# Regression: with 32-bit words made of 30-bit uniforms a draw below 4 never
# gave 1 or 2, so lpm2 never paired units 1 and 2 first here, and the
# samples {1, 2} and {3, 4} never came up.
test_that("lpm2 samples follow the design with R's Knuth-TAOCP generators", {
  # Units at 0, 1, 3, 6 with probability 1/2: the first pair is {1, 2}
  # with probability 1/2, {2, 3} and {3, 4} with 1/4 each, and the two
  # units left meet next.
  x <- c(0, 1, 3, 6)
  samples <- c("1 2", "1 3", "1 4", "2 3", "2 4", "3 4")
  expected <- c(1, 4, 3, 3, 4, 1) / 16
  for (kind in knuth_kinds) with_rng_kind(kind, {
    set.seed(4)
    drawn <- vapply(1:3000, function(r) paste(lpm2(rep(0.5, 4), x), collapse = " "), "")
    counts <- table(factor(drawn, levels = samples))
    expect_gt(chisq.test(counts, p = expected)$p.value, 0.001, label = kind)
  })
})

# Regression: lpm1 draws units at random until one has a mutual nearest
# neighbour; with the draws of 30-bit uniforms it missed those units and ran
# on for seconds.
test_that("lpm1 ends promptly with R's Knuth-TAOCP generators", {
  set.seed(3)
  x <- cbind(runif(100), runif(100))
  on.exit(setTimeLimit(), add = TRUE)
  with_rng_kind("Knuth-TAOCP-2002", {
    for (seed in 1:6) {
      set.seed(seed)
      setTimeLimit(elapsed = 5, transient = TRUE)
      expect_length(lpm1(rep(0.1, 100), x), 10)
      setTimeLimit()
    }
  })
})

test_that("lpm2 spreads the sample better than Poisson sampling", {
  withr::local_seed(77)
  N <- 400
  x <- cbind(runif(N), runif(N))
  prob <- rep(0.1, N)
  nearest <- function(s) {
    d <- as.matrix(dist(x[s, , drop = FALSE]))
    diag(d) <- Inf
    mean(apply(d, 1, min))
  }
  spread <- replicate(40, c(lpm2 = nearest(lpm2(prob, x)), poisson = nearest(poisson_design(prob))))
  expect_gt(mean(spread["lpm2", ]), 1.2 * mean(spread["poisson", ]))
})

test_that("hierarchical groups have the requested sizes and are disjoint", {
  pop <- spatial_population()
  withr::local_seed(5)
  for (sizes in list(c(2, 4), c(3, 0, 3), 6, c(1, 1, 1, 1, 1, 1))) {
    s <- hlpm2(pop$prob, pop$x, sizes = sizes)
    expect_named(s, c("unit", "group"))
    expect_identical(tabulate(s$group, length(sizes)), as.integer(sizes))
    expect_false(anyDuplicated(s$unit) > 0)
    for (g in unique(s$group)) expect_false(is.unsorted(s$unit[s$group == g]))
  }
  # The group columns of the routine count from 0; an empty group keeps its number.
  m <- call_routine("call_spatially_balanced_hierarchical", pop$prob, pop$x, c(3L, 0L, 3L),
                    1e-12, 5L, "anything")
  expect_identical(dim(m), c(6L, 2L))
  expect_identical(sort(unique(m[, 2])), c(0L, 2L))
  # One size: the local pivotal method 2 sample.
  set.seed(9)
  one <- hlpm2(pop$prob, pop$x, sizes = 6)
  set.seed(9)
  expect_identical(one$unit, lpm2(pop$prob, pop$x))
  # The method argument of the routine changes nothing.
  set.seed(9)
  a <- call_routine("call_spatially_balanced_hierarchical", pop$prob, pop$x, c(2L, 4L),
                    1e-12, 50L, "lpm_1")
  set.seed(9)
  b <- call_routine("call_spatially_balanced_hierarchical", pop$prob, pop$x, c(2L, 4L),
                    1e-12, 50L, "")
  expect_identical(a, b)
})

test_that("hierarchical inclusion frequencies per group follow the group sizes", {
  pop <- spatial_population()
  withr::local_seed(6)
  reps <- 2000
  counts <- matrix(0, length(pop$prob), 2)
  for (r in seq_len(reps)) {
    s <- hlpm2(pop$prob, pop$x, sizes = c(2, 4))
    counts[cbind(s$unit, s$group)] <- counts[cbind(s$unit, s$group)] + 1
  }
  expect_true(within_binomial(counts[, 1] / reps, pop$prob * 2 / 6, reps))
  expect_true(within_binomial(counts[, 2] / reps, pop$prob * 4 / 6, reps))
})

test_that("spatial routines validate in order and report their messages", {
  sb <- routine("call_spatially_balanced")
  hier <- routine("call_spatially_balanced_hierarchical")
  x <- cbind(c(0, 1, 2, 3))
  p <- rep(0.5, 4)
  cases <- list(
    # The data matrix is read before the probabilities are checked.
    list(quote(.Call(sb, c(2, 2), c(1, 2), 1e-12, 10L, "lpm_2")), "object is not matrix"),
    list(quote(.Call(sb, c(2, 2, 2, 2), x, 1e-12, 0L, "lpm_2")), "value must be positive"),
    list(quote(.Call(sb, c(1.5, 0.5, 0.5, 0.5), x, 1e-12, 10L, "lpm_2")),
         "invalid range: 1.5 must be in the closed range [0, 1]"),
    list(quote(.Call(sb, p, x, 1, 10L, "lpm_2")), "invalid value: 1 cannot be 1"),
    list(quote(.Call(sb, p, x, NaN, 10L, "scps")), "invalid value: NaN cannot be NaN"),
    list(quote(.Call(sb, rep(0.5, 3), x, 1e-12, 10L, "lpm_1")), "invalid size: 4 must be 3"),
    list(quote(.Call(sb, rep(0.5, 3), x, 1e-12, 10L, "scps")), "invalid size: 4 must be 3"),
    list(quote(.Call(sb, p, cbind(c(0, NaN, 2, 3)), 1e-12, 10L, "lpm_2")),
         "spreading data must be finite: row 2, column 1 is NaN"),
    list(quote(.Call(sb, p, cbind(c(0, 1, Inf, 3)), 1e-12, 10L, "lcps")),
         "spreading data must be finite: row 3, column 1 is inf"),
    list(quote(.Call(hier, c(rep(0.5, 19), 0.1), cbind(1:20 + 0), c(5L, 5L), 1e-12, 10L, "")),
         "value 9.6 must be integer"),
    list(quote(.Call(hier, p, x, c(1L, 2L), 1e-12, 10L, "")),
         "invalid range: 2 must be in the closed range [3, 3]"),
    list(quote(.Call(hier, rep(0, 4), x, integer(0), 1e-12, 10L, "")), "slice is empty"),
    list(quote(.Call(hier, p, x, c(3L, -1L), 1e-12, 10L, "")), "value must be non-negative")
  )
  for (case in cases) {
    set.seed(1)
    expect_identical(error_text(eval(case[[1]])), case[[2]])
  }
  # The hierarchical design puts selected units back into its tree, so their
  # coordinates must be finite too.
  expect_identical(
    error_text(.Call(hier, c(1, 0.5, 0.5, 0), cbind(c(NaN, 1, 2, 3)), c(1L, 1L), 1e-12, 10L, "")),
    "spreading data must be finite: row 1, column 1 is NaN")
  # A unit whose probability decides it may have any coordinates: unit 1 (at
  # 0) is never drawn, unit 4 (at 1) always, with one of units 2 and 3.
  drawn <- list()
  for (seed in 1:10) {
    set.seed(seed)
    drawn[[seed]] <- lpm2(c(0, 0.5, 0.5, 1), cbind(c(NaN, 1, 2, Inf)))
  }
  expect_setequal(unique(drawn), list(c(2L, 4L), c(3L, 4L)))
  # eps = 0 with an exact sum passes the hierarchical checks.
  expect_identical(nrow(hlpm2(p, x, sizes = c(1, 1), eps = 0)), 2L)
})

test_that("unknown method names select the local pivotal method 2", {
  pop <- spatial_population()
  sb <- routine("call_spatially_balanced")
  for (name in c("LPM_1", "", "lpm2")) {
    set.seed(3)
    a <- .Call(sb, pop$prob, pop$x, 1e-12, 50L, name)
    set.seed(3)
    expect_identical(a, lpm2(pop$prob, pop$x), label = name)
  }
})

test_that("spatial functions coerce data frames and integer matrices", {
  pop <- spatial_population()
  xi <- matrix(as.integer(round(pop$x * 10)), ncol = 2)
  df <- as.data.frame(xi)
  set.seed(2)
  a <- lpm2(pop$prob, xi)
  set.seed(2)
  expect_identical(lpm2(data.frame(p = pop$prob), df), a)
  xd <- xi * 1.0
  copy <- xd + 0
  set.seed(2)
  expect_identical(lpm2(pop$prob, xd, bucket_size = 50L), a)
  # The data matrix is read in place and never written.
  for (f in spatial_designs) f(pop$prob, xd)
  expect_identical(xd, copy)
  expect_identical(storage.mode(xi), "integer")
  expect_error(lpm2(pop$prob, data.frame(a = letters[1:20])), "numeric columns")
  # An empty population is refused before it reaches the routine.
  expect_error(lpm2(numeric(0), matrix(numeric(0), ncol = 2)), "at least one row")
})

test_that("data without columns put every unit at the same place", {
  # No column means no distance: every unit ties with every other, and the
  # pivotal methods still draw a fixed-size sample.
  withr::local_seed(8)
  # The correlated Poisson methods pass each surplus to all the others, so
  # they keep the size too.
  x <- matrix(numeric(0), nrow = 6)
  for (f in list(lpm1 = lpm1, lpm1s = lpm1s, lpm2 = lpm2, scps = scps, lcps = lcps)) {
    s <- f(rep(0.5, 6), x)
    expect_length(s, 3)
    expect_true(all(s %in% 1:6) && !is.unsorted(s, strictly = TRUE))
  }
})

test_that("spatial functions check their arguments before the routine, naming them", {
  x <- cbind(c(0, 1, 2, 3), c(1, 0, 1, 0))
  p <- rep(0.5, 4)
  big <- matrix(runif(410), ncol = 2)
  cases <- list(
    list(quote(lpm2(rep(0.1, 200), big)), "`x` has 205 rows but `prob` has 200 values"),
    # A transposed matrix: units in columns.
    list(quote(lpm1(p, t(x))),
         "`x` has 2 rows but `prob` has 4 values; it has 4 columns: pass `t(x)` if units are in columns"),
    list(quote(scps(c(0.5, NA, 0.5, 0.5), x)), "`prob` must not be missing: unit 2 is NA"),
    list(quote(lcps(c(0.5, 2, 0.5, 0.5), x)), "`prob` must be probabilities in [0, 1]: unit 2 is 2"),
    list(quote(lpm1s(cbind(p, p), x)),
         "`prob` must be a numeric vector or a one-column matrix, not an array of dimensions 4 x 2"),
    list(quote(lpm2(p, x, bucket_size = 0)), "`bucket_size` must be at least 1, not 0"),
    list(quote(lpm2(p, x, bucket_size = 2.5)), "`bucket_size` must be a single whole number"),
    list(quote(lpm2(p, x, eps = 1)), "`eps` must be in [0, 1), not 1"),
    list(quote(lpm2(p, data.frame(a = 1:4, b = letters[1:4]))),
         "`x` must have numeric columns only: column `b` is a character vector"),
    list(quote(lpm2(p, cbind(c(0, 1, NaN, 3)))),
         "`x` must be finite for units that are not decided by `prob`: unit 3, column 1 is NaN"),
    list(quote(scps(p, cbind(c(0, 1, 2, 3), c(0, Inf, NA, 1)))),
         "`x` must be finite for units that are not decided by `prob`: unit 2, column 2 is Inf"),
    # hlpm2 puts selected units back into its tree: units at 1 need coordinates too.
    list(quote(hlpm2(c(1, 0.5, 0.5, 0), cbind(c(NA, 1, 2, 3)), sizes = c(1, 1))),
         "`x` must be finite for units that are not decided by `prob`: unit 1, column 1 is NA"),
    list(quote(hlpm2(c(rep(0.5, 19), 0.1), cbind(1:20), sizes = c(5, 5))),
         paste0("`sum(prob)` must be a whole number for hlpm2(), the sample size, but it is 9.6; ",
                "scale `prob` to the wanted size (for example with inclusion_probabilities()) ",
                "or choose a design of random size such as poisson_design()")),
    list(quote(hlpm2(p, x, sizes = c(1, 2))),
         "`sizes` add up to 3 but `sum(prob)` is 2; the groups must share the whole sample"),
    list(quote(hlpm2(p, x, sizes = c(3, -1))),
         "`sizes` must be non-negative whole numbers: value 2 is -1"),
    list(quote(hlpm2(p, x, sizes = c(1.5, 0.5))),
         "`sizes` must be non-negative whole numbers: value 1 is 1.5"),
    list(quote(hlpm2(p, x, sizes = integer(0))), "`sizes` must have at least one value"),
    list(quote(hlpm2(p, x[1:3, ], sizes = 2)), "`x` has 3 rows but `prob` has 4 values")
  )
  for (case in cases) {
    set.seed(1)
    before <- .Random.seed
    expect_identical(error_text(eval(case[[1]])), case[[2]])
    expect_identical(.Random.seed, before)
  }
  # A unit decided by its probability may have any coordinates, also in
  # hlpm2 (lpm2 is covered in the routine test above): unit 4 is in one of the
  # two groups, one of units 2 and 3 in the other, unit 1 in none.
  withr::local_seed(2)
  for (r in 1:5) {
    s <- hlpm2(c(0, 0.5, 0.5, 1), cbind(c(NaN, 1, 2, 3)), sizes = c(1, 1))
    expect_identical(sort(s$group), 1:2)
    expect_true(list(sort(s$unit)) %in% list(c(2L, 4L), c(3L, 4L)))
  }
})

test_that("hlpm2 on large frames draws its small units with their probabilities", {
  # Regression: hlpm2() on a frame of 10^6 units with the default eps failed
  # with a message about an eps of 8.9e-6 it was never given: the sum's
  # rounding bound, under which its small units were decided as 0.
  N <- 1e6
  big <- c(rep(5e-6, N / 2), rep((1e4 - 2.5) / (N / 2), N / 2))[withr::with_seed(3, sample(N))]
  xy <- withr::with_seed(4, cbind(runif(N), runif(N)))
  set.seed(5)
  s <- hlpm2(big, xy, sizes = c(9000, 1000))
  expect_identical(tabulate(s$group), c(9000L, 1000L))
  rm(xy)
  # The frame with units at 1, where the rounding bound exceeds the small
  # units' probabilities; 10 samples.
  p <- frame_with_small_units()
  x <- withr::with_seed(6, cbind(runif(length(p)), runif(length(p))))
  set.seed(7)
  samples <- replicate(10, hlpm2(p, x, sizes = c(200000, 10))$unit, simplify = FALSE)
  expect_identical(lengths(samples), rep(200010L, 10))
  expect_small_units_drawn(samples, p, 4e-5, "hlpm2")
})

test_that("spread designs warn when stratum sums are not whole, as the cube designs do", {
  # Regression: the total size varied from sample to sample without a word.
  x <- cbind(1:8, 8:1)
  strata <- rep(c("a", "b"), each = 4)
  fractional <- c(0.3, 0.3, 0.3, 0.3, 0.5, 0.5, 0.5, 0.5)
  whole <- rep(0.5, 8)
  text <- paste0("`prob` does not sum to a whole number in 1 stratum (\"a\"): their sizes vary ",
                 "between the whole numbers around their sums, and so does the total sample size. ",
                 "`inclusion_probabilities(size, n, strata)` gives whole stratum sizes")
  withr::local_seed(8)
  for (design in list(lpm2 = lpm2, lpm1 = lpm1, lpm1s = lpm1s, scps = scps, lcps = lcps)) {
    w <- tryCatch(design(fractional, x, strata = strata), warning = identity)
    expect_s3_class(w, "warning")
    expect_identical(conditionMessage(w), text)
    expect_silent(design(whole, x, strata = strata))
    # Without strata nothing is said: the size varies around sum(prob) as documented.
    expect_silent(design(fractional, x))
  }
})
