# Balance and inclusion frequencies of the balanced designs beside the
# 'sampling' package's, on one population, over many samples.
#
#   Rscript bench/balanced_peer_figures.R [reps]
#
# Population: N = 100 units with unequal probabilities summing to 20, four
# strata of 25 units whose totals are whole (4, 6, 4, 6), coordinates in the
# unit square and two balancing variables besides the probabilities. For each
# design and its peer it prints the sample sizes seen, the mean and the worst
# absolute relative deviation of the Horvitz-Thompson estimates of the two
# balancing totals over the replicates, and how the inclusion frequencies
# compare with the probabilities: the largest deviation in binomial standard
# deviations and the share of units within 3 of them.
library(marlune)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 1000L
have_peer <- requireNamespace("sampling", quietly = TRUE)

set.seed(20261222)
N <- 100
strata <- rep(1:4, each = 25)
base <- runif(N, 0.5, 2)
prob <- numeric(N)
for (h in 1:4) prob[strata == h] <- base[strata == h] * c(4, 6, 4, 6)[h] / sum(base[strata == h])
size <- base * runif(N, 0.8, 1.2) * 10   # roughly proportional to prob
other <- rexp(N) + 1                     # unrelated to prob
xy <- cbind(runif(N), runif(N))
X <- cbind(prob, size, other)

designs <- list(
  list("cube", function() cube(prob, X),
       "sampling::samplecube", function() which(sampling::samplecube(X, prob, comment = FALSE) > 0.5)),
  list("cube", function() cube(prob, X),
       "sampling::fastflightcube+landingcube", function() {
         flight <- sampling::fastflightcube(X, prob, comment = FALSE)
         which(sampling::landingcube(X, flight, prob, comment = FALSE) > 0.5)
       }),
  list("lcube", function() lcube(prob, xy, X), NA, NULL),
  list("cube_stratified", function() cube_stratified(prob, X[, 2:3], strata),
       "sampling::balancedstratification", function()
         which(sampling::balancedstratification(X[, 2:3], strata, prob, comment = FALSE) > 0.5)),
  list("lcube_stratified", function() lcube_stratified(prob, xy, X[, 2:3], strata), NA, NULL)
)

summarise <- function(name, f) {
  freq <- numeric(N)
  dev <- matrix(0, reps, 2)
  sizes <- integer(reps)
  strata_ok <- 0
  for (r in seq_len(reps)) {
    s <- suppressWarnings(f())
    freq[s] <- freq[s] + 1
    sizes[r] <- length(s)
    strata_ok <- strata_ok + all(tabulate(strata[s], 4) == c(4, 6, 4, 6))
    dev[r, ] <- colSums(X[s, 2:3, drop = FALSE] / prob[s]) / colSums(X[, 2:3]) - 1
  }
  z <- (freq / reps - prob) / sqrt(prob * (1 - prob) / reps)
  cat(sprintf("%-38s sizes %-7s strata kept %5.1f%%  |dev| size: mean %.4f worst %.4f  other: mean %.4f worst %.4f  freq: max|z| %.2f, %5.1f%% within 3 sd\n",
              name, paste(range(sizes), collapse = "-"), 100 * strata_ok / reps,
              mean(abs(dev[, 1])), max(abs(dev[, 1])), mean(abs(dev[, 2])), max(abs(dev[, 2])),
              max(abs(z)), 100 * mean(abs(z) <= 3)))
}

cat(sprintf("N = %d, reps = %d, sum(prob) = %g\n", N, reps, sum(prob)))
# Poisson sampling as the scale of an unbalanced design.
summarise("poisson_design (no balancing)", function() poisson_design(prob))
for (d in designs) {
  summarise(d[[1]], d[[2]])
  if (!is.na(d[[3]]) && have_peer) summarise(d[[3]], d[[4]])
}
