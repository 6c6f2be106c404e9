# Stratified balanced sampling: today's landing inside the strata, the joint
# landing and sampling::balancedstratification() (methods 1 and 2), side by
# side in one run.
#
#   Rscript bench/stratified_vs_sampling.R [limit_seconds] [quick]
#
# Settings, each on populations made here with set.seed(1):
# - "fractional": 400 units, probabilities proportional to a gamma size for
#   n = 50, 8 strata of unequal size whose sums are not whole, balanced on
#   the size and two other variables;
# - "whole": 10 strata of equal probabilities with whole sizes (n = N / 10),
#   N = 10^4 and 10^5, three balancing variables;
# - "many": H strata of 100 units (n = 10 in each), H = 100, 1000, 10^4,
#   three balancing variables.
# For each design: samples drawn, median seconds per sample, the range of
# the total size, the mean absolute relative error of the Horvitz-Thompson
# estimates of the balancing totals (over samples and variables), and the
# share of samples whose every stratum size is the floor or ceiling of its
# sum. A call that passes `limit_seconds` (default 120; run in a child
# process, so a native call can be stopped) or fails gives NA and is not
# tried at larger sizes. "quick" draws fewer samples.
library(marlune)
have_peer <- requireNamespace("sampling", quietly = TRUE)
args <- commandArgs(trailingOnly = TRUE)
limit <- if (length(args) >= 1) as.numeric(args[1]) else 120
quick <- length(args) >= 2 && args[2] == "quick"

designs <- list(
  "cube_stratified (strata)" = function(p, X, h) cube_stratified(p, X, h),
  "cube_stratified (joint)" = function(p, X, h) cube_stratified(p, X, h, landing = "joint"),
  "balancedstratification 1" = function(p, X, h)
    which(sampling::balancedstratification(X, h, p, comment = FALSE, method = 1) > 0.5),
  "balancedstratification 2" = function(p, X, h)
    which(sampling::balancedstratification(X, h, p, comment = FALSE, method = 2) > 0.5)
)
if (!have_peer) designs <- designs[1:2]

# `reps` samples of one design in a child process (seeded), or NULL.
run_apart <- function(f, p, X, h, reps, seed) {
  tryCatch(callr::r(function(f, p, X, h, reps, seed) {
    library(marlune)
    set.seed(seed)
    lapply(seq_len(reps), function(r) {
      start <- proc.time()[["elapsed"]]
      s <- suppressWarnings(f(p, X, h))
      list(seconds = proc.time()[["elapsed"]] - start, sample = s)
    })
  }, args = list(f, p, X, h, reps, seed), timeout = limit * reps), error = function(e) {
    message("  stopped: ", strsplit(conditionMessage(e), "\n")[[1]][1])
    NULL
  })
}

summarise <- function(runs, p, X, h) {
  if (is.null(runs)) return(c(seconds = NA, lo = NA, hi = NA, error = NA, kept = NA))
  sums <- tapply(p, h, sum)
  tot <- colSums(X)
  sizes <- vapply(runs, function(r) length(r$sample), numeric(1))
  err <- vapply(runs, function(r) {
    s <- r$sample
    mean(abs(colSums(X[s, , drop = FALSE] / p[s]) / tot - 1))
  }, numeric(1))
  kept <- vapply(runs, function(r) {
    n_h <- tabulate(h[r$sample], length(sums))
    all(n_h >= floor(sums + 1e-9) & n_h <= ceiling(sums - 1e-9))
  }, logical(1))
  c(seconds = stats::median(vapply(runs, `[[`, numeric(1), "seconds")),
    lo = min(sizes), hi = max(sizes), error = mean(err), kept = mean(kept))
}

rows <- list()
row <- function(setting, H, N, design, reps, v) {
  rows[[length(rows) + 1L]] <<- data.frame(
    setting = setting, strata = H, N = N, design = design, samples = reps,
    seconds = signif(v[["seconds"]], 3),
    size = if (is.na(v[["lo"]])) NA else sprintf("%d-%d", v[["lo"]], v[["hi"]]),
    error = signif(v[["error"]], 3), kept = v[["kept"]])
  print(rows[[length(rows)]], row.names = FALSE)
}

set.seed(1)
# ---- fractional stratum sums ------------------------------------------------
N <- 400
size <- rgamma(N, 2, 0.5) + 0.5
h <- sample(1:8, N, replace = TRUE, prob = c(4, 3, 2, 2, 1, 1, 1, 2))
p <- inclusion_probabilities(size, 50)
X <- cbind(size, size * runif(N, 0.5, 1.5), rexp(N) * size)
reps <- if (quick) 100 else 1000
for (d in names(designs)) {
  row("fractional", 8, N, d, reps, summarise(run_apart(designs[[d]], p, X, h, reps, 11), p, X, h))
}

# ---- whole stratum sizes, 10 strata --------------------------------------------
for (N in c(1e4, 1e5)) {
  h <- rep(1:10, length.out = N)
  p <- rep(c(0.05, 0.1, 0.15, 0.2, 0.1), length.out = 10)[h]
  X <- cbind(runif(N, 1, 10), rexp(N) + 1, rgamma(N, 3))
  reps <- if (N == 1e4) (if (quick) 10 else 30) else (if (quick) 3 else 10)
  for (d in names(designs)) {
    row("whole", 10, N, d, reps, summarise(run_apart(designs[[d]], p, X, h, reps, 12), p, X, h))
  }
}

# ---- many strata of 100 units ------------------------------------------------
gave_up <- character(0)
for (H in c(100, 1000, 10000)) {
  N <- 100 * H
  h <- rep(seq_len(H), each = 100)
  p <- rep(0.1, N)
  X <- cbind(runif(N, 1, 10), rexp(N) + 1, rgamma(N, 3))
  for (d in names(designs)) {
    if (d %in% gave_up) next
    reps <- if (grepl("joint", d)) 5 else 1
    v <- summarise(run_apart(designs[[d]], p, X, h, reps, 13), p, X, h)
    if (is.na(v[["seconds"]])) gave_up <- c(gave_up, d)
    row("many", H, N, d, reps, v)
  }
}

cat("\n| setting | strata | N | design | samples | s per sample | total size | balance error | stratum sizes kept |\n")
cat("|---|---|---|---|---|---|---|---|---|\n")
for (r in rows) {
  cat(sprintf("| %s | %d | %.0e | %s | %d | %s | %s | %s | %s |\n", r$setting, r$strata, r$N,
              r$design, r$samples, format(r$seconds), ifelse(is.na(r$size), "NA", r$size),
              format(r$error), format(r$kept)))
}
