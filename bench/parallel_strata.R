# Strata drawn in futures: 64 strata of 10^5 units with lpm2 (n = 1000 per
# stratum), serially (parallel = FALSE) and with parallel = TRUE on 1, 2 and
# 4 multisession and multicore workers; checks that the parallel samples
# agree. The speed-up is the serial time over the parallel one. Each round
# times the serial draw and then every plan, interleaved; the table gives
# the medians over the rounds. "first call" is the first draw after the plan
# is set (its workers started, but the package not yet loaded there);
# "again" is the next one, as in a simulation that draws many samples.
#   bash tools/install.sh && Rscript bench/parallel_strata.R [strata] [units per stratum] [rounds]
library(marlune)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
H <- if (length(args) >= 1) args[1] else 64
M <- if (length(args) >= 2) args[2] else 1e5
rounds <- if (length(args) >= 3) args[3] else 3
set.seed(1)
N <- H * M
x <- cbind(runif(N), runif(N))
strata <- rep(seq_len(H), each = M)
prob <- rep(1000 / M, N)
time <- function(expr) {
  t <- system.time(v <- expr)[["elapsed"]]
  list(value = v, time = t)
}
runs <- expand.grid(workers = c(1, 2, 4), plan = c("multisession", "multicore"),
                    stringsAsFactors = FALSE)
serial <- numeric(rounds)
first <- again <- matrix(NA_real_, rounds, nrow(runs))
samples <- list()
for (r in seq_len(rounds)) {
  set.seed(2)
  s <- time(lpm2(prob, x, strata = strata))
  serial[r] <- s$time
  for (i in seq_len(nrow(runs))) {
    plan <- runs$plan[i]
    future::plan(plan, workers = runs$workers[i])
    # Start the workers before timing.
    invisible(future::value(future::future(NULL)))
    set.seed(2)
    a <- time(lpm2(prob, x, strata = strata, parallel = TRUE))
    set.seed(2)
    b <- time(lpm2(prob, x, strata = strata, parallel = TRUE))
    first[r, i] <- a$time
    again[r, i] <- b$time
    samples[[length(samples) + 1]] <- a$value
    samples[[length(samples) + 1]] <- b$value
  }
  future::plan(future::sequential)
}
cat(sprintf("%d strata of %g units, lpm2, n = %d; medians of %d rounds\n", H, M,
            length(s$value), rounds))
cat("| run | first call (s) | speed-up | again (s) | speed-up |\n|---|---|---|---|---|\n")
cat(sprintf("| parallel = FALSE | %.2f | 1 | | |\n", median(serial)))
for (i in seq_len(nrow(runs))) {
  w <- runs$workers[i]
  cat(sprintf("| parallel = TRUE, %d %s worker%s | %.2f | %.2f | %.2f | %.2f |\n", w, runs$plan[i],
              if (w > 1) "s" else "", median(first[, i]), median(serial / first[, i]),
              median(again[, i]), median(serial / again[, i])))
}
cat("same sample on every plan:",
    all(vapply(samples, identical, logical(1), samples[[1]])), "\n")
