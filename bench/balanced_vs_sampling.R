# Balanced designs against the 'sampling' package, in one run.
#
#   Rscript bench/balanced_vs_sampling.R [max_N] [limit_seconds] [min_N]
#
# Prints the elapsed seconds of one call of cube(), lcube() and the
# stratified forms, and of sampling::samplecube(), sampling::fastflightcube()
# and sampling::balancedstratification() on the same inputs, for N = 10^3 up
# to max_N (default 10^6), starting at min_N (default 10^3). A peer call that passes `limit_seconds` (default
# 60) gives NA and is not tried at larger N. Probabilities lie around 0.1;
# the first balancing column is the probabilities, the others are uniform on
# [1, 10]; the stratified calls run in a child process (callr) that is
# stopped at the limit; the last column is the worst relative deviation of the
# Horvitz-Thompson estimates of the balancing totals.
library(marlune)
have_peer <- requireNamespace("sampling", quietly = TRUE)
args <- commandArgs(trailingOnly = TRUE)
max_N <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
limit <- if (length(args) >= 2) as.numeric(args[2]) else 60
min_N <- if (length(args) >= 3) as.numeric(args[3]) else 1e3

# Seconds of one call and its sample (unit numbers), or NA past the limit.
timed <- function(expr) {
  out <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    start <- proc.time()[["elapsed"]]
    s <- eval(expr, parent.frame())
    list(seconds = proc.time()[["elapsed"]] - start, sample = s)
  }, error = function(e) {
    message("  ", deparse(expr)[1], ": ", conditionMessage(e))
    list(seconds = NA_real_, sample = NULL)
  }, finally = setTimeLimit(elapsed = Inf))
  out
}

# The same in a separate R process, stopped after the limit: for our calls
# that cannot be interrupted from R (the stratified joint flight with many
# strata).
timed_apart <- function(f, ...) {
  tryCatch(callr::r(function(f, ...) {
    library(marlune)
    start <- proc.time()[["elapsed"]]
    s <- f(...)
    list(seconds = proc.time()[["elapsed"]] - start, sample = s)
  }, args = list(f, ...), timeout = limit), error = function(e) {
    message("  stopped: ", conditionMessage(e))
    list(seconds = NA_real_, sample = NULL)
  })
}

worst_deviation <- function(bal, prob, s) {
  if (is.null(s)) return(NA_real_)
  max(abs(colSums(bal[s, , drop = FALSE] / prob[s]) / colSums(bal) - 1))
}

# A 0/1 (or nearly 0/1) vector of the peer as unit numbers.
selected <- function(v) if (is.null(v)) NULL else which(v > 0.5)

report <- function(design, N, q, strata, t, bal, prob) {
  cat(sprintf("%-30s N = %7.0e  q = %2d  strata = %5s  %9.3f s  worst deviation %.2e\n",
              design, N, q, strata, t$seconds, worst_deviation(bal, prob, t$sample)))
}

set.seed(1)
slow <- character(0)
peer <- function(name, expr) {
  if (!have_peer || name %in% slow) return(list(seconds = NA_real_, sample = NULL))
  t <- suppressWarnings(timed(expr))
  if (is.na(t$seconds) || t$seconds > limit / 4) slow <<- c(slow, name)
  t
}

for (N in 10^(3:6)) {
  if (N > max_N) break
  if (N < min_N) next
  prob <- 0.05 + 0.1 * runif(N)
  xy <- cbind(runif(N), runif(N))
  for (q in c(2, 5, 10)) {
    bal <- cbind(prob, matrix(runif(N * (q - 1), 1, 10), N))
    report("cube", N, q, "-", timed(quote(cube(prob, bal))), bal, prob)
    t <- peer(paste("samplecube", q), quote(selected(sampling::samplecube(bal, prob, comment = FALSE))))
    report("sampling::samplecube", N, q, "-", t, bal, prob)
    t <- peer(paste("fastflightcube", q), quote(selected(
      sampling::landingcube(bal, sampling::fastflightcube(bal, prob, comment = FALSE), prob,
                            comment = FALSE))))
    report("sampling::fastflightcube+landing", N, q, "-", t, bal, prob)
    t <- peer(paste("fastflight only", q), quote(sampling::fastflightcube(bal, prob, comment = FALSE)))
    cat(sprintf("%-30s N = %7.0e  q = %2d  %27.3f s\n", "sampling::fastflightcube (flight)",
                N, q, t$seconds))
  }
  bal <- cbind(prob, matrix(runif(N * 2, 1, 10), N))
  report("lcube (2-D)", N, 3, "-", timed(quote(lcube(prob, xy, bal))), bal, prob)
  for (H in c(100, 1e4)) {
    if (H > N / 10) next
    strata <- sample.int(H, N, replace = TRUE)
    report("cube_stratified", N, 3, H,
           timed_apart(function(p, b, s) cube_stratified(p, b, s), prob, bal, strata), bal, prob)
    report("lcube_stratified (2-D)", N, 3, H,
           timed_apart(function(p, x, b, s) lcube_stratified(p, x, b, s), prob, xy, bal, strata),
           bal, prob)
    # A failure or a slow call at few strata is not retried with more.
    t <- peer("balancedstratification", quote(selected(
      sampling::balancedstratification(bal, strata, prob, comment = FALSE))))
    report("sampling::balancedstratification", N, 3, H, t, bal, prob)
  }
}
