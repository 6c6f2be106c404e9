# Cost of the replicate designs of as_svydesign(): one replicate per sampled
# unit at n = 2000, and 500 random-sign replicates at n = 10^4, for a spread
# sample (local mean forms) and a balanced one (residual forms), with the
# time of svytotal() and svymean() on them. Median of 5 runs.
#
#   R_LIBS=<library with marlune> Rscript bench/survey_replicates.R
suppressPackageStartupMessages({
  library(marlune)
  library(survey)
})
set.seed(5)
median_time <- function(expr) {
  e <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(1:5, function(i) system.time(eval(e, env))[["elapsed"]], numeric(1)))
}
cases <- list(list(N = 2e4, n = 2000, replicates = NULL), list(N = 1e5, n = 1e4, replicates = 500))
cat("| sample | design | replicates | as_svydesign | svytotal + svymean |\n|---|---|---|---|---|\n")
for (case in cases) {
  N <- case$N
  xy <- cbind(runif(N), runif(N))
  size <- rlnorm(N)
  pop <- data.frame(y = 3 * size + 10 * xy[, 1] + rnorm(N))
  prob <- inclusion_probabilities(size, case$n)
  bal <- cbind(prob, xy[, 1])
  s <- lpm2(prob, xy)
  r <- if (is.null(case$replicates)) "one per unit" else case$replicates
  t_build <- median_time(d <- as_svydesign(pop, s, prob, "spatially_balanced", x = xy,
                                           replicates = case$replicates))
  t_use <- median_time({svytotal(~y, d); svymean(~y, d)})
  cat(sprintf("| n = %d | spatially_balanced | %s | %.2f s | %.2f s |\n", case$n, r, t_build, t_use))
  t_build <- median_time(d <- as_svydesign(pop, s, prob, "balanced", balance = bal,
                                           replicates = case$replicates))
  t_use <- median_time({svytotal(~y, d); svymean(~y, d)})
  cat(sprintf("| n = %d | balanced | %s | %.2f s | %.2f s |\n", case$n, r, t_build, t_use))
}
