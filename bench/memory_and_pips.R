# Memory and time of the host layer on large inputs.
#
#   Rscript bench/memory_and_pips.R
#
# Shows that pips on 10^7 sizes allocates only its result, and that a data
# matrix of 10^7 elements is read in place. Two measures per call: growth of
# R's heap high-water mark (gc "max used") and of the process's peak resident
# memory (VmHWM, which also sees C++ allocations).
library(marlune)

peak_rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}

measure <- function(label, input, expr) {
  invisible(gc(reset = TRUE))
  heap0 <- sum(gc()[, "max used"] * c(56, 8)) / 2^20
  rss0 <- peak_rss_mb()
  t <- system.time(res <- force(expr))[["elapsed"]]
  heap1 <- sum(gc()[, "max used"] * c(56, 8)) / 2^20
  cat(sprintf("%-48s %6.2f s  input %4.0f MB  R heap +%4.0f MB  peak RSS +%4.0f MB\n",
              label, t, as.numeric(object.size(input)) / 2^20, heap1 - heap0,
              peak_rss_mb() - rss0))
  invisible(res)
}

set.seed(1)
N <- 1e7
sizes <- runif(N, 1, 100)
sizes[seq_len(1000)] <- 1e6  # some units are capped, so several passes run
invisible(inclusion_probabilities(c(1, 2), 1))  # load and resolve once
p <- measure("inclusion_probabilities(10^7 sizes, n = 10^5)", sizes,
             inclusion_probabilities(sizes, 1e5))
stopifnot(abs(sum(p) - 1e5) < 1e-6)
rm(p, sizes)

data <- matrix(runif(N), ncol = 2)
prob <- rep(0.1, nrow(data))
spatial <- getNativeSymbolInfo("call_spatially_balanced", "marlune")
measure("spatially balanced routine on a 5e6 x 2 matrix", data,
        tryCatch(.Call(spatial, prob, data, 1e-12, 40L, "lpm_2"),
                 error = function(e) conditionMessage(e)))
