# The random pivotal method at N = 10^7 from R, with R's own generator: best
# of three runs, next to runif() of as many uniforms as the design draws
# (five per contest, about 5 N).
#
#   R_LIBS=<library with marlune> Rscript bench/rpm_large.R
library(marlune)
best <- function(expr) {
  expr <- substitute(expr)
  min(replicate(3, system.time(eval(expr, parent.frame()))[["elapsed"]]))
}
N <- 1e7
for (n in c(1e5, 1e6)) {
  prob <- rep(n / N, N)
  set.seed(1)
  s <- rpm(prob)
  cat(sprintf("rpm  N = %.0e, n = %.0e: %6.3f s  (sample size %d)\n", N, n, best(rpm(prob)),
              length(s)))
}
cat(sprintf("runif(5 N)               : %6.3f s\n", best(runif(5 * N))))
