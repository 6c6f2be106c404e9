# Golden samples: under a fixed seed each design draws one known sample and
# consumes a known number of R's uniforms, so a change in the number or the
# order of the draws fails here even when the design stays deterministic.

# The sample that `draw()` draws under `seed`, and how many uniforms it
# used: R's next uniform after the design is the (used + 1)-th of the seed's
# stream (NA beyond its first 4999).
draw_with_count <- function(seed, draw) {
  withr::local_seed(seed)
  stream <- runif(5000)
  set.seed(seed)
  sample <- draw()
  list(sample = sample, used = match(runif(1), stream) - 1L)
}

# A sample folded into one number, for pins of samples too long to write out.
fold_sample <- function(s) Reduce(function(h, u) (h * 31 + u) %% 2147483647, as.numeric(s), 0)

# The one golden check: draws `draw()` under `seed` and fails unless it is
# the pinned `sample` drawn with the pinned number of uniforms `used`. A
# sample too long to write out is pinned by its `fold` (fold_sample())
# instead; `used = NULL` pins no count. The message names the draw (`what`:
# the design, its seed and setting), the units drawn but not pinned, the
# pinned units not drawn and both counts, or for a fold the sample drawn
# now, so that a moved pin says what moved.
expect_golden <- function(what, seed, draw, sample = NULL, used = NULL, fold = NULL) {
  got <- draw_with_count(seed, draw)
  drawn <- if (is.null(fold)) identical(got$sample, sample) else
    identical(fold_sample(got$sample), fold)
  ok <- drawn && (is.null(used) || identical(got$used, used))
  expect(ok, if (ok) "" else golden_difference(got, sample, used, fold, what))
  invisible(got)
}

golden_difference <- function(got, sample, used, fold, what) {
  key <- function(s) {
    if (is.data.frame(s)) paste0(s$unit, " (group ", s$group, ")") else as.character(s)
  }
  count <- function(u) if (is.na(u)) "more than 4999" else as.character(u)
  now <- key(got$sample)
  lines <- sprintf("%s: not its golden sample", what)
  if (!is.null(fold)) {
    # A fold keeps no units: the message gives the sample drawn now.
    if (!identical(fold_sample(got$sample), fold)) {
      lines <- c(lines, sprintf("  its fold is %s, pinned %s; it draws %d units now: %s",
                                format(fold_sample(got$sample)), format(fold), length(now),
                                toString(now)))
    }
  } else {
    pinned <- key(sample)
    extra <- setdiff(now, pinned)
    lost <- setdiff(pinned, now)
    if (length(extra) > 0L) lines <- c(lines, paste("  drawn, not pinned:", toString(extra)))
    if (length(lost) > 0L) lines <- c(lines, paste("  pinned, not drawn:", toString(lost)))
    if (length(extra) == 0L && length(lost) == 0L && !identical(got$sample, sample)) {
      lines <- c(lines, if (identical(now, pinned)) {
        sprintf("  the same units as %s, pinned as %s", class(got$sample[[1]])[1],
                class(sample[[1]])[1])
      } else {
        paste0("  the same units in another order: ", toString(now), "; pinned ", toString(pinned))
      })
    }
  }
  if (!is.null(used) && !identical(got$used, used)) {
    lines <- c(lines, sprintf("  uniforms used: %s, pinned %s", count(got$used), count(used)))
  }
  paste(lines, collapse = "\n")
}

golden_prob <- c(0.1, 0.2, 0.3, 0.4, 0.45, 0.55, 0.15, 0.35, 0.25, 0.25)  # sums to 3

golden_population <- function() {
  withr::with_seed(100, {
    x <- cbind(runif(40), runif(40))
    p <- runif(40, 0.05, 0.6)
    # Added in plain double precision: sum() may add in extended precision,
    # which not every machine (nor valgrind) has, and a last bit of the total
    # changes which unit ends these samples.
    list(x = x, prob = p * 8 / Reduce(`+`, p))
  })
}

test_that("unequal designs draw their golden samples with their number of uniforms", {
  golden <- list(
    rpm = list(function(p) rpm(p), c(2L, 5L, 7L), 41L),
    spm = list(function(p) spm(p), c(3L, 5L, 8L), 7L),
    cps = list(function(p) cps(p), c(4L, 6L, 10L), 7L),
    poisson = list(function(p) poisson_design(p), c(5L, 10L), 10L),
    systematic = list(function(p) systematic(p), c(2L, 5L, 8L), 1L),
    systematic_random_order = list(function(p) systematic_random_order(p), c(5L, 7L, 9L), 19L),
    brewer = list(function(p) brewer(p), c(4L, 5L, 7L), 3L),
    pareto = list(function(p) pareto(p), c(2L, 5L, 10L), 10L),
    sampford = list(function(p) sampford(p), c(4L, 5L, 10L), 11L),
    conditional_poisson = list(function(p) conditional_poisson(p, 3), c(2L, 4L, 6L), 20L)
  )
  for (name in names(golden)) {
    case <- golden[[name]]
    expect_golden(paste(name, "under seed 1"), 1, function() case[[1]](golden_prob), case[[2]],
                  case[[3]])
  }
})

test_that("spatially balanced designs draw their golden samples, whatever the bucket size", {
  pop <- golden_population()
  golden <- list(
    lpm1 = list(lpm1, c(4L, 6L, 7L, 15L, 20L, 23L, 26L, 27L), 257L),
    lpm1s = list(lpm1s, c(11L, 15L, 26L, 30L, 31L, 32L, 38L, 40L), 173L),
    lpm2 = list(lpm2, c(1L, 3L, 11L, 24L, 25L, 27L, 34L, 37L), 191L),
    scps = list(scps, c(3L, 4L, 13L, 15L, 20L, 26L, 28L, 31L), 84L),
    lcps = list(lcps, c(7L, 11L, 12L, 15L, 17L, 25L, 26L, 30L), 66L)
  )
  for (name in names(golden)) {
    for (bucket in c(50, 3)) {
      case <- golden[[name]]
      expect_golden(sprintf("%s under seed 2, bucket size %d", name, bucket), 2,
                    function() case[[1]](pop$prob, pop$x, bucket_size = bucket), case[[2]],
                    case[[3]])
    }
  }
  for (bucket in c(50, 3)) {
    expect_golden(sprintf("hlpm2 under seed 3, bucket size %d", bucket), 3,
                  function() hlpm2(pop$prob, pop$x, sizes = c(3, 5), bucket_size = bucket),
                  data.frame(unit = c(2L, 15L, 20L, 6L, 14L, 28L, 35L, 40L),
                             group = rep(1:2, c(3L, 5L))), 222L)
  }
})

# Taken before the mutual check stopped listing each candidate's neighbours,
# which on tied points listed the whole tie.
test_that("lpm1 and lpm1s draw their golden samples on points shared by 40 units", {
  x <- cbind(rep(c(0, 1, 1, 3), each = 40), rep(c(0, 0, 1, 1), each = 40))
  x <- x[c(seq(1, 160, 2), seq(2, 160, 2)), ]
  p <- rep(0.1, 160)
  golden <- list(
    lpm1 = list(lpm1, 50, c(4L, 35L, 42L, 49L, 56L, 62L, 72L, 73L, 84L, 96L, 98L, 101L, 108L,
                            112L, 133L, 158L), 756L),
    lpm1 = list(lpm1, 3, c(3L, 9L, 11L, 16L, 25L, 26L, 36L, 42L, 51L, 67L, 76L, 103L, 133L,
                           137L, 143L, 148L), 766L),
    lpm1s = list(lpm1s, 50, c(4L, 10L, 21L, 25L, 36L, 40L, 42L, 57L, 90L, 97L, 121L, 126L, 141L,
                              142L, 144L, 155L), 566L),
    lpm1s = list(lpm1s, 3, c(12L, 35L, 47L, 57L, 64L, 67L, 83L, 85L, 88L, 101L, 117L, 118L, 122L,
                             126L, 142L, 157L), 573L)
  )
  for (k in seq_along(golden)) {
    case <- golden[[k]]
    expect_golden(sprintf("%s on tied points under seed 3, bucket size %d", names(golden)[k],
                          case[[2]]), 3,
                  function() case[[1]](p, x, bucket_size = case[[2]]), case[[3]], case[[4]])
  }
})

test_that("balanced designs draw their golden samples, whatever the bucket size", {
  pop <- golden_population()
  bal <- cbind(pop$prob, pop$x[, 1] + pop$x[, 2])
  # Codes not in the order the blocks come: the strata are visited by code.
  strata <- rep(c(3L, 1L, 2L, 4L), each = 10)
  golden <- list(
    cube = list(function(b) cube(pop$prob, bal), c(6L, 9L, 17L, 24L, 25L, 28L, 38L, 40L), 39L),
    lcube = list(function(b) lcube(pop$prob, pop$x, bal, bucket_size = b),
                 c(2L, 6L, 7L, 11L, 15L, 17L, 23L, 28L), 113L),
    # The stratum sums are not whole here, which the stratified forms warn
    # about; the warning draws nothing.
    cube_stratified = list(function(b) suppressWarnings(cube_stratified(pop$prob, bal[, 2], strata)),
                           c(1L, 4L, 12L, 13L, 25L, 28L, 31L, 35L), 42L),
    lcube_stratified = list(function(b) suppressWarnings(
                              lcube_stratified(pop$prob, pop$x, bal[, 2], strata, bucket_size = b)),
                            c(3L, 8L, 13L, 15L, 28L, 30L, 32L, 37L), 162L),
    # The joint landing: strata in code order, no seed, one uniform for the
    # optimal landing.
    cube_stratified_joint = list(
      function(b) suppressWarnings(cube_stratified(pop$prob, bal[, 2], strata, landing = "joint")),
      c(2L, 6L, 19L, 20L, 27L, 32L, 35L, 38L), 33L),
    lcube_stratified_joint = list(
      function(b) suppressWarnings(lcube_stratified(pop$prob, pop$x, bal[, 2], strata,
                                                    bucket_size = b, landing = "joint")),
      c(4L, 7L, 13L, 20L, 26L, 29L, 31L, 38L), 145L)
  )
  for (name in names(golden)) {
    for (bucket in c(50, 3)) {
      case <- golden[[name]]
      expect_golden(sprintf("%s under seed 4, bucket size %d", name, bucket), 4,
                    function() case[[1]](bucket), case[[2]], case[[3]])
    }
  }
})

# Regression: tied distances were ordered by the standard library's unstable
# sort in long neighbour lists, and a compiler that fuses multiply-adds
# (arm64 by default) moved probabilities across decisions; either gave other
# samples on other platforms. A 30 x 30 grid is full of ties, and these
# probabilities (proportional to east + north) are the ones fused arithmetic
# changed. Each sample is pinned by its fold, one per seed.
test_that("samples on a grid with ties are pinned, whatever the platform", {
  g <- as.matrix(expand.grid(east = 1:30, north = 1:30))
  p <- inclusion_probabilities(g[, 1] + g[, 2], 50)
  bal <- cbind(p, g)
  golden <- list(
    scps = list(function() scps(p, g), c(1560829347, 29183424, 13556463, 249534945,
                                         1492586092, 1159272170, 2015899728, 1560397361)),
    lcps = list(function() lcps(p, g), c(711162445, 803734485, 38412475, 1138095591,
                                         1357607477, 654115440, 1967166163, 1701445727)),
    lpm2 = list(function() lpm2(p, g), c(637080625, 595379109, 1336082431, 260643816,
                                         1596156084, 910844632, 1795004081, 672296399)),
    cube = list(function() cube(p, bal), c(464146154, 946188176, 1648713310, 1554015379,
                                           1398909835, 732443388, 1885566394, 1587422909)),
    lcube = list(function() lcube(p, g, bal), c(1877823702, 542557187, 1183430135, 1666107180,
                                                2137221873, 402758046, 654171299, 597239443))
  )
  for (name in names(golden)) {
    for (seed in 1:8) {
      expect_golden(sprintf("%s on the 30 x 30 grid under seed %d", name, seed), seed,
                    golden[[name]][[1]], fold = golden[[name]][[2]][seed])
    }
  }
})
