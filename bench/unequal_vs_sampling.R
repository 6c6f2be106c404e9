# Unequal-probability designs against the 'sampling' package and runif(N).
#
#   Rscript bench/unequal_vs_sampling.R [max_N]
#
# Prints the median elapsed time of each design and of its peer for
# N = 10^3, 10^4, 10^5 (and 10^6 when the peer took under a minute at 10^5),
# with n = N / 100, and the Poisson-type designs against runif(N) at 10^7.
# The fixed-size designs that need an integer probability sum get eps = 1e-9,
# since a sum of 10^5 rounded probabilities is not an integer to 1e-12.
library(marlune)
have_peer <- requireNamespace("sampling", quietly = TRUE)
args <- commandArgs(trailingOnly = TRUE)
max_N <- if (length(args)) as.numeric(args[1]) else 1e6

# Median seconds per call: each measurement repeats the call until it has run
# for at least 0.05 s; a call that fails or passes `limit` seconds gives NA.
time_it <- function(expr, reps = 3, limit = 60) {
  times <- numeric(0)
  for (r in seq_len(reps)) {
    t <- tryCatch({
      setTimeLimit(elapsed = limit, transient = TRUE)
      calls <- 0
      start <- proc.time()[["elapsed"]]
      repeat {
        eval(expr, globalenv())
        calls <- calls + 1
        spent <- proc.time()[["elapsed"]] - start
        if (spent >= 0.05) break
      }
      spent / calls
    }, error = function(e) {
      message("  ", deparse(expr), ": ", conditionMessage(e))
      NA_real_
    }, finally = setTimeLimit(elapsed = Inf))
    times <- c(times, t)
    if (is.na(t) || t > limit / reps) break
  }
  if (anyNA(times)) NA_real_ else median(times)
}

designs <- list(
  poisson = list(quote(poisson_design(p)), quote(sampling::UPpoisson(p))),
  systematic = list(quote(systematic(p)), quote(sampling::UPsystematic(p))),
  systematic_random_order = list(quote(systematic_random_order(p)),
                                 quote(sampling::UPrandomsystematic(p))),
  rpm = list(quote(rpm(p)), quote(sampling::UPrandompivotal(p))),
  spm = list(quote(spm(p)), quote(sampling::UPpivotal(p))),
  brewer = list(quote(brewer(p, eps = 1e-9)), quote(sampling::UPbrewer(p))),
  sampford = list(quote(sampford(p, eps = 1e-9)), quote(sampling::UPsampford(p))),
  conditional_poisson = list(quote(conditional_poisson(p, n)), quote(sampling::UPmaxentropy(p))),
  pareto = list(quote(pareto(p, eps = 1e-9)), NULL),
  cps = list(quote(cps(p)), NULL)
)

set.seed(1)
rows <- list()
peer_slow <- character(0)
for (N in 10^(3:6)) {
  if (N > max_N) break
  n <- N / 100
  p <- inclusion_probabilities(runif(N, 1, 10), n)
  for (name in names(designs)) {
    d <- designs[[name]]
    ours <- time_it(d[[1]])
    peer <- NA_real_
    if (have_peer && !is.null(d[[2]]) && !(name %in% peer_slow)) {
      peer <- suppressWarnings(time_it(d[[2]], reps = 1))
      if (is.na(peer) || peer > 20) peer_slow <- c(peer_slow, name)
    }
    rows[[length(rows) + 1]] <- data.frame(design = name, N = N, marlune_s = ours,
                                           sampling_s = peer, speedup = peer / ours)
    cat(sprintf("%-24s N = %7.0e  marlune %10.6f s  sampling %10.6f s  speedup %7.1f\n",
                name, N, ours, peer, peer / ours))
  }
}

cat("\nPoisson-type designs against runif(N), N = 10^7:\n")
N <- 1e7
p <- inclusion_probabilities(runif(N, 1, 10), N / 100)
base <- time_it(quote(runif(N)), reps = 5)
for (name in c("poisson", "systematic", "systematic_random_order")) {
  t <- time_it(designs[[name]][[1]], reps = 5)
  cat(sprintf("%-24s %7.3f s   runif(N) %7.3f s   ratio %5.2f\n", name, t, base, t / base))
}
