# lpm2 on large frames against one all-nearest-neighbour query (RANN::nn2,
# k = 2) on the same points: uniform points in the unit square in the order
# of a Z curve over a 1024 x 1024 grid (as a frame sorted in space comes),
# probabilities 0.01, the default bucket size. Prints, per N, the median of
# `runs` interleaved runs of each, their ratio, the time per unit and the
# growth of lpm2's time from the N before (10 times fewer units).
#   bash tools/install.sh && Rscript bench/lpm2_large.R [max_N] [runs]
library(marlune)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
max_N <- if (length(args) >= 1) args[1] else 1e7
runs <- if (length(args) >= 2) args[2] else 3
have_rann <- requireNamespace("RANN", quietly = TRUE)
z_order <- function(x) {
  g <- 1024L
  ix <- pmin(g - 1L, as.integer(x[, 1] * g))
  iy <- pmin(g - 1L, as.integer(x[, 2] * g))
  z <- numeric(nrow(x))
  for (b in 0:9) {
    z <- z + bitwAnd(bitwShiftR(ix, b), 1L) * 2 * 4^b + bitwAnd(bitwShiftR(iy, b), 1L) * 4^b
  }
  x[order(z, x[, 1]), , drop = FALSE]
}
cat(sprintf("%9s %10s %10s %7s %8s %7s\n", "N", "lpm2 (s)", "nn2 (s)", "ratio", "us/unit",
            "growth"))
last <- NA
for (N in 10^(5:7)) {
  if (N > max_N) break
  set.seed(1)
  x <- z_order(cbind(runif(N), runif(N)))
  p <- rep(0.01, N)
  t_lpm <- t_nn <- numeric(runs)
  for (r in seq_len(runs)) {
    set.seed(2)
    t_lpm[r] <- system.time(lpm2(p, x))[["elapsed"]]
    if (have_rann) t_nn[r] <- system.time(RANN::nn2(x, k = 2))[["elapsed"]]
  }
  a <- median(t_lpm)
  b <- if (have_rann) median(t_nn) else NA
  cat(sprintf("%9.0f %10.2f %10.2f %7.2f %8.3f %7.1f\n", N, a, b, a / b, 1e6 * a / N, a / last))
  last <- a
  rm(x, p)
  invisible(gc())
}
