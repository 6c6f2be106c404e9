# Distributional agreement with the designs of the 'sampling' package. Draws
# differ sample by sample; inclusion frequencies (and, for Brewer and
# Sampford, joint frequencies of pairs, a property of the design) must agree
# within sampling error.

peer_frequencies <- function(draw, N, reps, pairs) {
  single <- numeric(N)
  joint <- numeric(nrow(pairs))
  for (r in seq_len(reps)) {
    s <- draw()
    ind <- logical(N)
    ind[s] <- TRUE
    single <- single + ind
    joint <- joint + (ind[pairs[, 1]] & ind[pairs[, 2]])
  }
  list(single = single / reps, joint = joint / reps)
}

# Two independent frequencies of the same probability: their difference
# lies within z standard deviations.
agree <- function(f1, f2, reps, z = 4.5) {
  p <- (f1 + f2) / 2
  all(abs(f1 - f2) <= z * sqrt(2 * p * (1 - p) / reps) + 1e-12)
}

test_that("designs agree in distribution with the sampling package", {
  skip_if_not_installed("sampling")
  withr::local_seed(31)
  p <- c(0.1, 0.2, 0.3, 0.4, 0.45, 0.55)
  N <- length(p)
  reps <- 3000
  pairs <- rbind(c(1, 2), c(3, 4), c(5, 6), c(2, 6))
  peers <- list(
    list("poisson", function() poisson_design(p), function() which(sampling::UPpoisson(p) == 1)),
    list("systematic", function() systematic(p), function() which(sampling::UPsystematic(p) == 1)),
    list("systematic_random_order", function() systematic_random_order(p),
         function() which(sampling::UPrandomsystematic(p) == 1)),
    list("brewer", function() brewer(p), function() which(sampling::UPbrewer(p) == 1)),
    list("sampford", function() sampford(p), function() which(sampling::UPsampford(p) == 1)),
    list("rpm", function() rpm(p), function() which(sampling::UPrandompivotal(p) == 1))
  )
  for (peer in peers) {
    ours <- peer_frequencies(peer[[2]], N, reps, pairs)
    theirs <- suppressWarnings(peer_frequencies(peer[[3]], N, reps, pairs))
    expect_true(agree(ours$single, theirs$single, reps), label = peer[[1]])
    if (peer[[1]] %in% c("brewer", "sampford")) {
      expect_true(agree(ours$joint, theirs$joint, reps), label = paste(peer[[1]], "pairs"))
    }
  }
})

test_that("conditional Poisson agrees with maximum entropy sampling of the peer", {
  skip_if_not_installed("sampling")
  skip_if_not(exists("UPMEpiktildefrompik", asNamespace("sampling")))
  withr::local_seed(32)
  pik <- c(0.1, 0.2, 0.3, 0.4, 0.45, 0.55)
  # The peer's working probabilities, whose conditional Poisson design has
  # inclusion probabilities pik.
  tilde <- sampling::UPMEpiktildefrompik(pik)
  reps <- 3000
  pairs <- rbind(c(1, 2), c(5, 6))
  ours <- peer_frequencies(function() conditional_poisson(tilde, 2), 6, reps, pairs)
  theirs <- peer_frequencies(function() which(sampling::UPmaxentropy(pik) == 1), 6, reps, pairs)
  expect_true(agree(ours$single, theirs$single, reps))
  expect_true(agree(ours$joint, theirs$joint, reps))
  expect_true(within_binomial(ours$single, pik, reps))
})

test_that("Poisson, systematic and Brewer samples equal the peer's under the same seed", {
  # The README states this agreement; it holds sample by sample, with R's
  # stream left at the same place, as long as Poisson sees no probability 0 or 1.
  skip_if_not_installed("sampling")
  p <- withr::with_seed(10, inclusion_probabilities(rexp(60), 10))
  decided <- c(1, p[1:20], 0, p[21:60], 1, 0)
  same_draws <- function(ours, theirs, prob, seed) {
    set.seed(seed)
    a <- list(ours(prob), runif(1))
    set.seed(seed)
    b <- list(which(theirs(prob) == 1), runif(1))
    identical(a, b)
  }
  for (seed in 1:40) {
    expect_true(same_draws(poisson_design, sampling::UPpoisson, p, seed))
    for (prob in list(p, decided)) {
      expect_true(same_draws(systematic, sampling::UPsystematic, prob, seed))
      expect_true(same_draws(function(q) brewer(q, eps = 1e-9), sampling::UPbrewer, prob, seed))
    }
  }
  # The peer draws a uniform also for units at 0 or 1, and Poisson does not.
  expect_false(same_draws(poisson_design, sampling::UPpoisson, decided, 1))
})
