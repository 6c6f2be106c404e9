draw_by_stratum <- function(...) marlune:::draw_by_stratum(...)
as_strata <- function(...) marlune:::as_strata(...)
stratified_pips <- function(size, n, strata, certain = NULL) {
  inclusion_probabilities(size, n, strata = strata, certain = certain)
}
pips_certain <- function(size, n, certain) inclusion_probabilities(size, n, certain = certain)

# 30 units on a line of jittered points in three strata of 10, 12 and 8
# units, given in an order that is not the order of the levels; each
# stratum's probabilities sum to a whole number (3, 4 and 2).
stratified_population <- function() {
  withr::with_seed(11, {
    strata <- factor(sample(rep(c("north", "south", "east"), c(10, 12, 8))),
                     levels = c("south", "north", "east"))
    size <- runif(30, 1, 4)
    n <- c(south = 4, north = 3, east = 2)
    prob <- numeric(30)
    for (h in levels(strata)) {
      idx <- which(strata == h)
      prob[idx] <- inclusion_probabilities(size[idx], n[[h]])
    }
    x <- cbind(seq_len(30) + runif(30, -0.3, 0.3), runif(30))
    list(strata = strata, size = size, n = n, prob = prob, x = x)
  })
}

# The loop over split() that users write by hand, in a given stratum order.
by_hand <- function(prob, strata, draw, x = NULL, order = levels(strata)) {
  s <- integer(0)
  for (h in order) {
    idx <- which(strata == h)
    got <- if (is.null(x)) draw(prob[idx]) else draw(prob[idx], x[idx, , drop = FALSE])
    s <- c(s, idx[got])
  }
  sort(s)
}

test_that("every design's `strata` draws the levels in order, from one stream, as the hand-written loop", {
  pop <- stratified_population()
  xy <- pop$x
  designs <- list(
    lpm2 = list(strat = function(p, h) lpm2(p, xy, strata = h), draw = function(p, x) lpm2(p, x), x = xy),
    lpm1 = list(strat = function(p, h) lpm1(p, xy, strata = h), draw = function(p, x) lpm1(p, x), x = xy),
    lpm1s = list(strat = function(p, h) lpm1s(p, xy, strata = h), draw = function(p, x) lpm1s(p, x), x = xy),
    scps = list(strat = function(p, h) scps(p, xy, strata = h), draw = function(p, x) scps(p, x), x = xy),
    lcps = list(strat = function(p, h) lcps(p, xy, strata = h), draw = function(p, x) lcps(p, x), x = xy),
    poisson = list(strat = function(p, h) poisson_design(p, strata = h), draw = poisson_design),
    rpm = list(strat = function(p, h) rpm(p, strata = h), draw = rpm),
    spm = list(strat = function(p, h) spm(p, strata = h), draw = spm),
    cps = list(strat = function(p, h) cps(p, strata = h), draw = cps),
    systematic = list(strat = function(p, h) systematic(p, strata = h), draw = systematic),
    systematic_random_order = list(strat = function(p, h) systematic_random_order(p, strata = h),
                                   draw = systematic_random_order),
    brewer = list(strat = function(p, h) brewer(p, strata = h), draw = brewer),
    pareto = list(strat = function(p, h) pareto(p, strata = h), draw = pareto),
    sampford = list(strat = function(p, h) sampford(p, strata = h), draw = sampford),
    conditional_poisson = list(strat = function(p, h) conditional_poisson(p, c(4, 3, 2), strata = h),
                               draw = NULL)
  )
  for (name in names(designs)) {
    d <- designs[[name]]
    draw <- d$draw
    if (is.null(draw)) {
      draw <- function(p) conditional_poisson(p, round(sum(p)))
    }
    for (seed in 1:3) {
      set.seed(seed)
      s <- d$strat(pop$prob, pop$strata)
      after <- runif(1)
      set.seed(seed)
      expect_identical(s, by_hand(pop$prob, pop$strata, draw, d$x), label = name)
      expect_identical(runif(1), after, label = name)
      expect_false(is.unsorted(s, strictly = TRUE))
    }
  }
  # The order matters: drawing the strata in the order they first appear
  # gives other samples under the same seeds.
  appearance <- unique(as.character(pop$strata))
  expect_false(identical(appearance, levels(pop$strata)))
  differs <- vapply(1:10, function(seed) {
    set.seed(seed)
    a <- lpm2(pop$prob, pop$x, strata = pop$strata)
    set.seed(seed)
    b <- by_hand(pop$prob, pop$strata, function(p, x) lpm2(p, x), pop$x, order = appearance)
    !identical(a, b)
  }, logical(1))
  expect_true(any(differs))
  # Without strata nothing changes: one stratum draws what the design draws.
  set.seed(9)
  one <- lpm2(pop$prob, pop$x, strata = rep(1, 30))
  set.seed(9)
  expect_identical(one, lpm2(pop$prob, pop$x))
})

test_that("stratified lpm2 keeps every stratum's size and reaches the inclusion probabilities", {
  pop <- stratified_population()
  withr::local_seed(2027)
  reps <- 2000
  counts <- numeric(30)
  for (r in seq_len(reps)) {
    s <- lpm2(pop$prob, pop$x, bucket_size = 2, strata = pop$strata)
    counts[s] <- counts[s] + 1
    if (r <= 50) {
      expect_identical(as.vector(table(pop$strata[s])), c(4L, 3L, 2L))
    }
  }
  expect_true(within_binomial(counts / reps, pop$prob, reps))
})

test_that("a level without units draws nothing, and a design's own error names its stratum", {
  pop <- stratified_population()
  with_empty <- factor(pop$strata, levels = c("west", levels(pop$strata)))
  set.seed(5)
  s <- brewer(pop$prob, strata = with_empty)
  after <- runif(1)
  set.seed(5)
  expect_identical(s, by_hand(pop$prob, pop$strata, brewer))
  expect_identical(runif(1), after)
  # An error inside a stratum says which stratum it comes from.
  failing <- function(p, eps) stop("three is too many")
  expect_error(draw_by_stratum(pop$prob, pop$strata, failing),
               "in stratum \"south\": three is too many", fixed = TRUE)
  # So does a check that only a stratum can fail.
  expect_identical(error_text(conditional_poisson(pop$prob, c(south = 4, north = 3, east = 8),
                                                  strata = pop$strata)),
                   "in stratum \"east\": `n` must be smaller than the number of units (8), not 8")
})

test_that("each stratum's total must be whole where the design needs it", {
  prob <- c(0.5, 0.5, 0.5, 0.25, 0.25, 0.5)
  strata <- c(1, 1, 1, 2, 2, 2)
  # Stratum 1 sums to 1.5: named, with its sum, before anything is drawn.
  for (design in list(brewer, pareto, sampford)) {
    set.seed(1)
    expect_error(design(prob, strata = strata), "stratum \"1\" sums to 1.5", fixed = TRUE)
    expect_identical(runif(1), withr::with_seed(1, runif(1)))
  }
  expect_error(brewer(prob, strata = strata), "for brewer()", fixed = TRUE)
  expect_error(brewer(prob, strata = strata),
               "inclusion_probabilities(size, n, strata = strata)", fixed = TRUE)
  # Designs that do not need whole totals take any; a spread design says that
  # the sizes then vary.
  expect_silent(poisson_design(prob, strata = strata))
  expect_warning(lpm2(prob, seq_along(prob), strata = strata),
                 "does not sum to a whole number in 1 stratum (\"1\")", fixed = TRUE)
  # Within eps of a whole number passes; beyond it fails.
  near <- c(0.5, 0.5 + 1e-9, 0.5, 0.5)
  expect_silent(brewer(near, eps = 1e-8, strata = c(1, 1, 2, 2)))
  expect_error(brewer(near, eps = 1e-10, strata = c(1, 1, 2, 2)),
               "stratum \"1\" sums to 1.000000001", fixed = TRUE)
  # Each stratum may miss its whole number by the rounding of its own sum.
  pop <- withr::with_seed(3, runif(3000, 1, 9))
  big <- inclusion_probabilities(pop, c(700, 900), strata = rep(1:2, 1500))
  expect_length(withr::with_seed(4, brewer(big, strata = rep(1:2, 1500))), 1600)
})

test_that("stratum codes become levels in a fixed, locale-free order", {
  cases <- list(
    list(codes = c(10, 2, 10, 3), levels = c("2", "3", "10")),
    list(codes = c(3L, 1L, 2L), levels = c("1", "2", "3")),
    list(codes = c("b", "B", "a", "b"), levels = c("B", "a", "b")),
    list(codes = factor(c("x", "y"), levels = c("y", "z", "x")), levels = c("y", "x")),
    list(codes = c(TRUE, FALSE, TRUE), levels = c("0", "1")),
    list(codes = data.frame(region = c("w", "e")), levels = c("e", "w"))
  )
  for (case in cases) {
    n_units <- NROW(case$codes)
    expect_identical(levels(as_strata(case$codes, n_units)), case$levels)
  }
})

test_that("stratum codes give the factor that factor() gives, and each design reads them once", {
  # The codes are matched against their distinct values, not made texts one
  # by one; the factor must be the one factor() makes, names and all.
  codes <- list(c(b = 3, a = 1, c = 3), c(3L, -1L, 3L), c(x = 2L, y = 1L, z = 2L),
                c(4L, 2L, 4L), c(0, -0, 2), c("é", "e", "E"), c(2^40, 3, 2^40), c(TRUE, FALSE))
  for (code in codes) {
    values <- if (is.character(code)) sort(unique(code), method = "radix") else
      sort(unique(as.vector(code, if (is.logical(code)) "integer" else mode(code))))
    expected <- factor(if (is.logical(code)) as.integer(code) else code, levels = values)
    expect_identical(as_strata(code, length(code)), expected, label = deparse(code))
  }
  # The driver of the strata takes the checked codes: no design reads them twice.
  pop <- stratified_population()
  reads <- 0
  suppressMessages(trace("as_strata", where = asNamespace("marlune"), print = FALSE,
                         tracer = function() reads <<- reads + 1))
  on.exit(suppressMessages(untrace("as_strata", where = asNamespace("marlune"))))
  calls <- list(
    brewer = function() brewer(pop$prob, strata = pop$strata),
    poisson_prn = function() poisson_design(pop$prob, strata = pop$strata, prn = seq(0.01, 0.99, length.out = 30)),
    conditional_poisson = function() conditional_poisson(pop$prob, c(4, 3, 2), strata = pop$strata),
    lpm2 = function() lpm2(pop$prob, pop$x, strata = pop$strata),
    hlpm2 = function() hlpm2(pop$prob, pop$x, sizes = list(c(2, 2), c(1, 2), c(1, 1)),
                             strata = pop$strata),
    cube_stratified = function() cube_stratified(pop$prob, pop$x, pop$strata),
    lcube_stratified = function() lcube_stratified(pop$prob, pop$x, pop$x[, 1], pop$strata)
  )
  for (name in names(calls)) {
    reads <- 0
    withr::with_seed(1, calls[[name]]())
    expect_identical(reads, 1, label = name)
  }
})

test_that("strata mistakes are refused naming the argument and the first bad unit", {
  prob <- rep(0.5, 4)
  cases <- list(
    list(strata = c(1, 2, NA, 1), msg = "`strata` must not be NA: unit 3 is NA"),
    list(strata = factor(c("a", NA, "a", "b")), msg = "`strata` must not be NA: unit 2 is NA"),
    list(strata = c(1, 2, 1), msg = "`strata` has 3 values but `prob` has 4 values"),
    list(strata = c(1, 1.5, 2, 2), msg = "`strata` must be stratum codes (whole numbers, texts or a factor): unit 2 is 1.5"),
    list(strata = list(1, 2, 1, 2), msg = "`strata` must be stratum codes (whole numbers, texts or a factor), not list")
  )
  for (case in cases) {
    expect_identical(error_text(poisson_design(prob, strata = case$strata)), case$msg)
    expect_identical(error_text(lpm2(prob, 1:4, strata = case$strata)), case$msg)
  }
  # The population's unit numbers are named, not those within a stratum.
  expect_identical(error_text(brewer(c(0.5, 0.5, 1.5, 0.5), strata = c(2, 1, 2, 1))),
                   "`prob` must be probabilities in [0, 1]: unit 3 is 1.5")
  expect_identical(error_text(lpm2(prob, cbind(c(1, 2, 3, NA)), strata = c(2, 1, 2, 1))),
                   "`x` must be finite for units that are not decided by `prob`: unit 4, column 1 is NA")
  expect_identical(error_text(lpm2(prob, cbind(1:5), strata = c(1, 1, 2, 2))),
                   "`x` has 5 rows but `prob` has 4 values")
})

test_that("stratified inclusion probabilities equal the per-stratum computation", {
  pop <- stratified_population()
  named <- stratified_pips(pop$size, c(east = 2, south = 4, north = 3), pop$strata)
  expect_equal(named, pop$prob)
  # Unnamed sizes follow the level order: south, north, east.
  expect_identical(stratified_pips(pop$size, c(4, 3, 2), pop$strata), named)
  expect_equal(as.vector(tapply(named, pop$strata, sum)), c(4, 3, 2))
  # Zero sizes get probability 0 and the stratum's n goes to the others.
  size <- c(0, 1, 1, 2, 5, 0)
  p <- stratified_pips(size, c(a = 1, b = 2), c("a", "a", "a", "b", "b", "b"))
  expect_equal(p, c(0, 0.5, 0.5, 1, 1, 0))
})

test_that("stratum sample sizes are checked against the strata", {
  size <- c(1, 2, 3, 4, 5)
  strata <- c("a", "a", "b", "b", "b")
  cases <- list(
    list(n = c(a = 1, c = 2), msg = "`n` names stratum \"c\", which `strata` does not have (strata: \"a\", \"b\")"),
    list(n = c(a = 1), msg = "`n` has no value for stratum \"b\""),
    list(n = c(1, 2, 3), msg = "`n` has 3 values but `strata` has 2 strata; name them by stratum or give one per stratum in the order \"a\", \"b\""),
    list(n = c(a = 1, b = 1.5), msg = "`n` must be non-negative whole numbers: stratum \"b\" has 1.5"),
    list(n = c(a = 3, b = 1), msg = "stratum \"a\" has 2 units that can be selected (size above 0 or certain) but `n` is 3 there"),
    list(n = "2", msg = "`n` must be a numeric vector of sample sizes, one per stratum")
  )
  for (case in cases) {
    expect_identical(error_text(stratified_pips(size, case$n, strata)), case$msg)
  }
  expect_identical(error_text(stratified_pips(c(1, NA, 3, 4, 5), c(1, 1), strata)),
                   "`size` must be finite: unit 2 is NA")
  expect_identical(error_text(stratified_pips(c(1, 2, -3, 4, 5), c(1, 1), strata)),
                   "`size` must not be negative: unit 3 is -3")
})

test_that("legacy sites keep probability 1 and the others share the rest of n", {
  size <- c(4, 1, 2, 8, 3, 50, 2, 6)
  legacy <- c(2, 7)
  p <- pips_certain(size, 4, legacy)
  expect_equal(sum(p), 4)
  expect_identical(p[legacy], c(1, 1))
  # The others are inclusion probabilities of 2 proportional to size (the
  # large unit 6 is capped at 1 there too).
  expect_equal(p[-legacy], inclusion_probabilities(size[-legacy], 2))
  expect_identical(p[6], 1)
  # As a 0/1 or logical indicator the same units are kept.
  expect_identical(pips_certain(size, 4, as.integer(seq_along(size) %in% legacy)), p)
  expect_identical(pips_certain(size, 4, seq_along(size) %in% legacy), p)
  # Sizes of legacy sites are not needed.
  size_na <- size
  size_na[legacy] <- NA
  expect_identical(pips_certain(size_na, 4, legacy), p)
  # All n kept: the others get 0.
  expect_equal(pips_certain(size, 2, legacy), replace(numeric(8), legacy, 1))
  expect_identical(error_text(pips_certain(size, 1, legacy)),
                   "`certain` has 2 units but `n` is 1: keep at most `n` units")
  expect_identical(error_text(pips_certain(size, 4, c(2, 9))),
                   "`certain` must hold unit numbers from 1 to 8 (or be a 0/1 indicator of length 8): element 2 is 9")
  expect_identical(error_text(pips_certain(replace(size, 3, NA), 4, legacy)),
                   "`size` must be finite: unit 3 is NA")
})

test_that("legacy sites count towards their own stratum's n", {
  size <- c(1, 1, 1, 1, 2, 2, 2, 2)
  strata <- c(1, 1, 1, 1, 2, 2, 2, 2)
  p <- stratified_pips(size, c(2, 2), strata, certain = c(1, 5))
  expect_equal(p, c(1, 1 / 3, 1 / 3, 1 / 3, 1, 1 / 3, 1 / 3, 1 / 3))
  expect_identical(error_text(stratified_pips(size, c(1, 2), strata, certain = c(1, 2))),
                   "`certain` has 2 units in stratum \"1\" but `n` is 1 there")
  # A legacy sample drawn with these probabilities keeps its sites.
  withr::local_seed(4)
  x <- cbind(seq_along(size))
  for (r in 1:20) {
    s <- lpm2(p, x, strata = strata)
    expect_true(all(c(1, 5) %in% s))
    expect_length(s, 4)
  }
})

test_that("a point layer as `x` is drawn on its coordinates, with one long/lat warning", {
  skip_if_not_installed("sf")
  pop <- stratified_population()
  layer <- sf::st_as_sf(data.frame(e = pop$x[, 1], n = pop$x[, 2]), coords = c("e", "n"))
  set.seed(6)
  s <- lpm2(pop$prob, layer, strata = pop$strata)
  set.seed(6)
  expect_identical(s, by_hand(pop$prob, pop$strata, function(p, x) lpm2(p, x), unname(pop$x)))
  longlat <- sf::st_set_crs(layer, 4326)
  warnings <- character(0)
  withCallingHandlers(scps(pop$prob, longlat, strata = pop$strata),
                      warning = function(w) {
                        warnings <<- c(warnings, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(warnings, 1L)
  expect_match(warnings, "geographic (longitude/latitude)", fixed = TRUE)
})

test_that("a stratified hlpm2 over-sample joins group g of every stratum", {
  pop <- stratified_population()
  sizes <- list(north = c(2, 1), south = c(3, 1), east = c(1, 1))
  for (seed in 1:3) {
    set.seed(seed)
    got <- hlpm2(pop$prob, pop$x, sizes = sizes, strata = pop$strata)
    after <- runif(1)
    set.seed(seed)
    parts <- lapply(levels(pop$strata), function(h) {
      idx <- which(pop$strata == h)
      g <- hlpm2(pop$prob[idx], pop$x[idx, , drop = FALSE], sizes = sizes[[h]])
      data.frame(unit = idx[g$unit], group = g$group)
    })
    expected <- do.call(rbind, parts)
    expected <- expected[order(expected$group, expected$unit), ]
    rownames(expected) <- NULL
    expect_identical(got, expected)
    expect_identical(runif(1), after)
    expect_identical(as.vector(table(got$group)), c(6L, 3L))
  }
  # A matrix with one row per stratum, in level order (south, north, east).
  set.seed(1)
  by_matrix <- hlpm2(pop$prob, pop$x, sizes = rbind(c(3, 1), c(2, 1), c(1, 1)), strata = pop$strata)
  set.seed(1)
  expect_identical(by_matrix, hlpm2(pop$prob, pop$x, sizes = sizes, strata = pop$strata))
  cases <- list(
    list(sizes = c(6, 3), msg = "`sizes` must give the group sizes of every stratum with `strata`: a list with one vector per stratum or a matrix with one row per stratum"),
    list(sizes = list(north = 3, south = 4), msg = "`sizes` has no value for stratum \"east\""),
    list(sizes = list(north = 3, south = c(4, -1), east = 2),
         msg = "`sizes[[\"south\"]]` must be non-negative whole numbers: value 2 is -1"),
    list(sizes = list(north = 3, south = 3, east = 2),
         msg = "in stratum \"south\": `sizes` add up to 3 but `sum(prob)` is 4; the groups must share the whole sample")
  )
  for (case in cases) {
    expect_identical(error_text(hlpm2(pop$prob, pop$x, sizes = case$sizes, strata = pop$strata)),
                     case$msg)
  }
})

test_that("strata drawn in futures give the same sample on 1, 2 and 4 workers", {
  # Four worker sessions: not where a check limits the cores (R CMD check --as-cran).
  skip_if(nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_")), "the check limits the number of cores")
  skip_if_not_installed("future.apply")
  set.seed(11)
  N <- 400
  x <- cbind(runif(N), runif(N))
  strata <- rep(c("a", "b", "c", "d", "e"), each = N / 5)
  prob <- inclusion_probabilities(rep(1, N), c(a = 8, b = 6, c = 4, d = 2, e = 5),
                                  strata = strata)
  # Probabilities that differ within each stratum travel in full, equal ones
  # as their one value; the rows of a matrix with names travel without them.
  size <- runif(N)
  uneven <- inclusion_probabilities(size, c(a = 8, b = 6, c = 4, d = 2, e = 5), strata = strata)
  named <- x
  dimnames(named) <- list(paste0("u", seq_len(N)), c("east", "north"))
  draws <- list(
    lpm2 = function() lpm2(prob, x, strata = strata, parallel = TRUE),
    lpm2_uneven = function() lpm2(uneven, named, strata = strata, parallel = TRUE),
    hlpm2 = function() {
      sizes <- list(a = c(4, 4), b = c(3, 3), c = c(2, 2), d = c(1, 1), e = c(2, 3))
      hlpm2(prob, x, sizes = sizes, strata = strata, parallel = TRUE)
    },
    brewer = function() brewer(prob, strata = strata, parallel = TRUE),
    conditional_poisson = function() {
      conditional_poisson(prob, c(8, 6, 4, 2, 5), strata = strata, parallel = TRUE)
    }
  )
  # Sequential and forked workers take each stratum's rows where they draw
  # it, worker sessions receive them: the same samples either way.
  plans <- list(sequential = function() future::plan(future::sequential),
                two = function() future::plan(future::multisession, workers = 2),
                four = function() future::plan(future::multisession, workers = 4),
                forked = function() future::plan(future::multicore, workers = 2))
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  samples <- list()
  for (plan in names(plans)) {
    plans[[plan]]()
    for (d in names(draws)) {
      set.seed(5)
      samples[[plan]][[d]] <- list(sample = draws[[d]](), after = runif(1))
    }
  }
  expect_identical(samples$two, samples$sequential)
  expect_identical(samples$four, samples$sequential)
  expect_identical(samples$forked, samples$sequential)
  s <- samples$sequential$lpm2$sample
  expect_equal(as.vector(table(strata[s])), c(8, 6, 4, 2, 5))
  # The serial draw keeps its own sample, and R's stream moves on by the
  # one seed draw of future.apply (two uniforms), whatever the strata.
  set.seed(5)
  serial <- lpm2(prob, x, strata = strata)
  expect_false(identical(serial, s))
  set.seed(5)
  runif(2)
  expect_identical(samples$sequential$lpm2$after, runif(1))
})

test_that("a part travels to its worker without its names and unit numbers, and arrives bit for bit", {
  # Guards against probabilities rebuilt from one value when they differ in
  # a bit (or in the sign of a zero), and against names or unit numbers sent.
  x <- matrix(c(1, 2, 3, 4, 5, 6), 3, dimnames = list(c("a", "b", "c"), c("u", "v")))
  cases <- list(
    list(prob = rep(0.25, 3), one = TRUE),
    list(prob = c(0.25, 0.25, 0.25 * (1 + .Machine$double.eps)), one = FALSE),
    list(prob = c(0, 0, 0), one = TRUE),
    list(prob = c(-0, -0, -0), one = TRUE),
    list(prob = c(0, -0, 0), one = FALSE),
    list(prob = c(0.5, 0.1, 0.5), one = FALSE)
  )
  for (case in cases) {
    part <- list(name = "north", args = list(case$prob, x, 2L, 1e-12), units = 7:9)
    compact <- marlune:::compact_part(part)
    expect_null(compact$units)
    expect_null(dimnames(compact$args[[2L]]))
    expect_identical(compact$args[-1L], list(unname(x), 2L, 1e-12))
    expect_identical(length(compact$args[[1L]]) == 1L, case$one, label = deparse(case$prob))
    back <- marlune:::expanded_part(compact)
    expect_true(identical(back$args[[1L]], case$prob, num.eq = FALSE), label = deparse(case$prob))
    expect_identical(back$name, "north")
  }
})

test_that("the function that each future runs travels in small messages", {
  # Guards against a drawer, or the package function it calls, grown past R's
  # 4 kB buffer for writing to a connection: a worker session then waits
  # about 40 ms for it with every future.
  # As the package's draws are: without the source references of this file.
  draw <- removeSource(local(function(p, x, e) .Call(call_spatially_balanced, p, x, e, 4L, "lpm_2"),
                             new.env(parent = asNamespace("marlune"))))
  one <- marlune:::part_drawer(draw, NULL, "stratum")
  for (f in list(one, marlune:::draw_future_part)) {
    expect_lt(length(serialize(f, NULL, xdr = FALSE)), 2500)
  }
})

test_that("a design of the user's own, drawn in futures, finds its globals on every plan", {
  # Guards against the futures' globals cut down to the package's own, which
  # would leave a worker session without a function the user's design calls.
  skip_if(nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_")), "the check limits the number of cores")
  skip_if_not_installed("future.apply")
  withr::local_seed(3)
  N <- 200
  x <- cbind(runif(N), runif(N))
  prob <- rep(0.1, N)
  assign("marlune_test_spread", function(p, x) lpm2(p, x), envir = globalenv())
  on.exit(rm("marlune_test_spread", envir = globalenv()), add = TRUE)
  design <- function(p, x) marlune_test_spread(p, x)
  environment(design) <- globalenv()
  plans <- list(sequential = function() future::plan(future::sequential),
                sessions = function() future::plan(future::multisession, workers = 2))
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  samples <- list()
  for (plan in names(plans)) {
    plans[[plan]]()
    set.seed(4)
    samples[[plan]] <- draw_in_tiles(prob, x, tiles = 2, design = design, parallel = TRUE)
  }
  expect_identical(samples$sessions, samples$sequential)
  expect_length(samples$sequential, 20L)
})

test_that("an error in a stratum drawn in a future names the unit in the whole frame", {
  # Guards against a unit counted within its stratum when the stratum's unit
  # numbers stay in this session while its rows travel.
  skip_if(nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_")), "the check limits the number of cores")
  skip_if_not_installed("future.apply")
  draw <- local(function(p, x, e) .Call(call_spatially_balanced, p, x, e, 4L, "lpm_2"),
                new.env(parent = asNamespace("marlune")))
  strata <- factor(c("a", "b", "a", "b", "b", "a"))
  x <- cbind(c(1, 2, 3, 4, NaN, 6))
  plans <- list(sequential = function() future::plan(future::sequential),
                sessions = function() future::plan(future::multisession, workers = 2),
                forked = function() future::plan(future::multicore, workers = 2))
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  for (plan in names(plans)) {
    plans[[plan]]()
    for (p in list(rep(0.5, 6), c(0.5, 0.4, 0.5, 0.4, 0.2, 0.1))) {
      e <- condition_of(marlune:::draw_by_stratum(p, strata, draw, x = x, parallel = TRUE))
      # Unit 5 is the third unit of stratum "b"; the message keeps the stratum's row.
      expect_marlune_condition(
        e, "not_finite", "in stratum \"b\": spreading data must be finite: row 3, column 1 is NaN",
        "r_data", 5L)
      expect_identical(e$stratum, "b", label = plan)
    }
  }
})

test_that("strata decided by permanent random numbers in futures leave R's stream alone", {
  # Guards against futures given random streams for draws that take none, which moved .Random.seed.
  skip_if_not_installed("future.apply")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan(future::sequential)
  withr::local_seed(12)
  N <- 60
  x <- cbind(runif(N), runif(N))
  u <- runif(N)
  strata <- rep(c("a", "b", "c"), length.out = N)
  prob <- inclusion_probabilities(rep(1, N), c(a = 3, b = 4, c = 5), strata = strata)
  draws <- list(
    pareto = function(parallel) pareto(prob, strata = strata, parallel = parallel, prn = u),
    poisson = function(parallel) {
      poisson_design(prob, strata = strata, parallel = parallel, prn = u)
    },
    scps = function(parallel) scps(prob, x, strata = strata, parallel = parallel, prn = u),
    lcps = function(parallel) lcps(prob, x, strata = strata, parallel = parallel, prn = u)
  )
  for (d in names(draws)) {
    before <- .Random.seed
    expect_identical(draws[[d]](TRUE), draws[[d]](FALSE), label = d)
    expect_identical(.Random.seed, before, label = d)
  }
})

test_that("parallel strata check `parallel` and name a failing stratum", {
  skip_if_not_installed("future.apply")
  prob <- c(0.5, 0.5, 0.4, 0.4)
  strata <- c(1, 1, 2, 2)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_identical(error_text(lpm2(prob, 1:4, strata = strata, parallel = bad)),
                     "`parallel` must be TRUE or FALSE")
  }
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_match(error_text(conditional_poisson(prob, c(1, 3), strata = strata, parallel = TRUE)),
               "^in stratum \"2\": `n` must be smaller than the number of units \\(2\\), not 3$")
  # Without strata there is nothing to draw in parallel: the serial sample,
  # with a warning that says so.
  set.seed(1)
  expect_warning(a <- lpm2(prob, 1:4, parallel = TRUE), "has no effect without `strata`")
  set.seed(1)
  expect_identical(a, lpm2(prob, 1:4))
})

test_that("stratified fixed-size designs draw the small units of a large stratum", {
  # Regression: each stratum got an eps as wide as its sum's rounding, and
  # the small units of a large stratum were decided as 0 without a draw.
  big <- frame_with_small_units()
  p <- c(big, rep(0.25, 8))
  strata <- c(rep("large", length(big)), rep("small", 8))
  x <- withr::with_seed(9, cbind(runif(length(p)), runif(length(p))))
  reps <- 10
  set.seed(10)
  draws <- list(
    brewer = function() brewer(p, strata = strata),
    pareto = function() pareto(p, strata = strata),
    pareto_prn = function() pareto(p, strata = strata, prn = runif(length(p))),
    hlpm2 = function() hlpm2(p, x, sizes = list(large = c(200000, 10), small = c(1, 1)),
                             strata = strata)$unit
  )
  for (name in names(draws)) {
    samples <- replicate(reps, draws[[name]](), simplify = FALSE)
    sizes <- vapply(samples, function(s) as.vector(table(factor(strata[s], c("large", "small")))),
                    integer(2))
    expect_identical(sizes, matrix(c(200010L, 2L), 2, reps), label = name)
    expect_small_units_drawn(samples, p, 4e-5, name)
  }
  # A stratum whose rounding no unit can take is named.
  expect_error(brewer(c(rep(1 - 1e-13, 1e4), 0.5, 0.5), strata = rep(1:2, c(1e4, 2))),
               "in stratum \"1\": `sum(prob)` must be a whole number for brewer()", fixed = TRUE)
})

test_that("parallel = TRUE without strata warns that it has no effect", {
  # Regression: it was ignored without a word.
  skip_if_not_installed("future.apply")
  prob <- rep(0.5, 6)
  x <- cbind(1:6)
  calls <- list(
    poisson_design = quote(poisson_design(prob, parallel = TRUE)),
    brewer = quote(brewer(prob, parallel = TRUE)),
    pareto_prn = quote(pareto(prob, parallel = TRUE, prn = (1:6) / 7)),
    sampford = quote(sampford(prob, parallel = TRUE)),
    conditional_poisson = quote(conditional_poisson(prob, 3, parallel = TRUE)),
    lpm2 = quote(lpm2(prob, x, parallel = TRUE)),
    scps = quote(scps(prob, x, parallel = TRUE)),
    hlpm2 = quote(hlpm2(prob, x, sizes = c(1, 2), parallel = TRUE))
  )
  text <- paste("`parallel = TRUE` has no effect without `strata`: it draws the strata in",
                "futures, one stratum per future, and a design without strata is drawn in this",
                "session as with `parallel = FALSE`")
  for (name in names(calls)) {
    set.seed(11)
    w <- tryCatch(eval(calls[[name]]), warning = identity)
    expect_s3_class(w, "warning")
    expect_identical(conditionMessage(w), text, label = name)
    # The sample is the serial one.
    serial <- calls[[name]]
    serial$parallel <- FALSE
    set.seed(11)
    a <- suppressWarnings(eval(calls[[name]]))
    set.seed(11)
    expect_identical(a, eval(serial), label = name)
  }
  # With strata, nothing is said.
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  expect_silent(brewer(prob, strata = rep(1:3, 2), parallel = TRUE))
})
