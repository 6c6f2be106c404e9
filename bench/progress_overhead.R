# The cost of progress: the same design with progress off (no handler) and
# on (progressr::with_progress() with a text bar written to a null device,
# and with a handler that does nothing), alternating runs; medians of the
# elapsed times. The samples must be identical.
#   bash tools/install.sh && Rscript bench/progress_overhead.R [reps]
library(marlune)
reps <- as.integer(commandArgs(trailingOnly = TRUE)[1])
if (is.na(reps)) reps <- 5L
options(progressr.enable = TRUE)
set.seed(1)
N <- 1e6
x <- cbind(runif(N), runif(N))
designs <- list(
  "lpm2, N = 10^6, n = 10^4" = function() lpm2(rep(0.01, N), x),
  "scps, N = 2 10^5, n = 2000" = function() scps(rep(0.01, 2e5), x[1:2e5, ]),
  "lpm2, 16 strata of 62 500" = function() lpm2(rep(0.01, N), x, strata = rep(1:16, each = N / 16))
)
sink_file <- file(nullfile(), open = "w")
handlers <- list(
  off = NULL,
  void = progressr::handler_void(),
  txtprogressbar = progressr::handler_txtprogressbar(file = sink_file)
)
cat("| design | progress off (s) | on, void handler (s) | on, text bar (s) | overhead (text bar) |\n")
cat("|---|---|---|---|---|\n")
for (name in names(designs)) {
  times <- matrix(NA_real_, reps, length(handlers), dimnames = list(NULL, names(handlers)))
  samples <- list()
  for (r in seq_len(reps)) {
    for (h in names(handlers)) {
      set.seed(r)
      t <- system.time(s <- if (h == "off") designs[[name]]() else
        progressr::with_progress(designs[[name]](), handlers = handlers[[h]]))[["elapsed"]]
      times[r, h] <- t
      if (is.null(samples[[as.character(r)]])) samples[[as.character(r)]] <- s
      stopifnot(identical(samples[[as.character(r)]], s))
    }
  }
  m <- apply(times, 2, stats::median)
  cat(sprintf("| %s | %.3f | %.3f | %.3f | %+.1f%% |\n", name, m[["off"]], m[["void"]],
              m[["txtprogressbar"]], 100 * (m[["txtprogressbar"]] / m[["off"]] - 1)))
}
close(sink_file)
