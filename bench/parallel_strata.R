# Strata drawn in futures: 64 strata of 10^5 units with lpm2 (n = 1000 per
# stratum), serially (parallel = FALSE) and with parallel = TRUE on 1, 2 and
# 4 multisession and multicore workers; checks that the parallel samples
# agree. The speed-up is the serial time over the parallel one, in one run.
#   bash tools/install.sh && Rscript bench/parallel_strata.R [strata] [units per stratum]
library(marlune)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
H <- if (length(args) >= 1) args[1] else 64
M <- if (length(args) >= 2) args[2] else 1e5
set.seed(1)
N <- H * M
x <- cbind(runif(N), runif(N))
strata <- rep(seq_len(H), each = M)
prob <- rep(1000 / M, N)
time <- function(expr) {
  t <- system.time(v <- expr)[["elapsed"]]
  list(value = v, time = t)
}
set.seed(2)
serial <- time(lpm2(prob, x, strata = strata))
cat(sprintf("%d strata of %g units, lpm2, n = %d\n", H, M, length(serial$value)))
cat(sprintf("| run | time (s) | speed-up |\n|---|---|---|\n| parallel = FALSE | %.2f | 1 |\n",
            serial$time))
samples <- list()
for (plan in c("multisession", "multicore")) {
  for (w in c(1, 2, 4)) {
    future::plan(plan, workers = w)
    # Start the workers before timing.
    invisible(future::value(future::future(NULL)))
    set.seed(2)
    r <- time(lpm2(prob, x, strata = strata, parallel = TRUE))
    samples[[length(samples) + 1]] <- r$value
    cat(sprintf("| parallel = TRUE, %d %s worker%s | %.2f | %.2f |\n", w, plan,
                if (w > 1) "s" else "", r$time, serial$time / r$time))
  }
}
future::plan(future::sequential)
cat("same sample on every plan:",
    all(vapply(samples, identical, logical(1), samples[[1]])), "\n")
