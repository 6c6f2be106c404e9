# Monte Carlo check of estimate_total()'s variance estimators: draws many
# samples from one population, and compares the true variance of the
# Horvitz-Thompson total (its variance over the samples) with the mean of
# each variance estimate and the coverage of the 95% normal intervals.
#
#   R_LIBS=<library with marlune> Rscript bench/variance_monte_carlo.R [reps]
#
# The population: 600 plots in two regions of a square, a basal area that
# trends north, a volume that follows it; 40 plots proportional to basal
# area, 20 per region, with three certain (legacy) plots.
suppressPackageStartupMessages(library(marlune))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1L) as.integer(args[[1L]]) else 2000L

set.seed(20261222)
N <- 600
xy <- cbind(east = runif(N), north = runif(N))
region <- ifelse(xy[, "east"] < 0.5, "west", "east")
basal_area <- rgamma(N, 6, 0.3) + 10 * xy[, "north"]
volume <- 7 * basal_area + 40 * sin(6 * xy[, "east"]) + rnorm(N, 0, 8)
truth <- sum(volume)

run <- function(label, draw, prob, strata = NULL) {
  est <- se_lm <- se_dev <- numeric(reps)
  for (r in seq_len(reps)) {
    s <- draw()
    a <- estimate_total(volume[s], s, prob, "spatially_balanced", x = xy, strata = strata)
    b <- estimate_total(volume[s], s, prob, "fixed_size", strata = strata)
    est[r] <- a$estimate
    se_lm[r] <- a$se
    se_dev[r] <- b$se
  }
  v <- mean((est - truth)^2)
  cover <- function(se) mean(abs(est - truth) <= 1.96 * se)
  data.frame(design = label, bias = (mean(est) - truth) / truth, true_se = sqrt(v),
             local_mean_se = sqrt(mean(se_lm^2)), deville_se = sqrt(mean(se_dev^2)),
             cover_local_mean = cover(se_lm), cover_deville = cover(se_dev))
}

legacy <- c(17, 240, 511)
p <- inclusion_probabilities(basal_area, 40)
ps <- inclusion_probabilities(basal_area, c(east = 20, west = 20), strata = region,
                              certain = legacy)
rows <- rbind(
  run("lpm2", function() lpm2(p, xy), p),
  run("lpm2, strata and legacy sites", function() lpm2(ps, xy, strata = region), ps, region),
  run("brewer", function() brewer(p), p)
)
cat(sprintf("%d samples of each design; true total %.1f\n\n", reps, truth))
cat("| design | relative bias | true SE | local mean SE (rms) | Deville SE (rms) | 95% coverage, local mean | 95% coverage, Deville |\n")
cat("|---|---|---|---|---|---|---|\n")
cat(sprintf("| %s | %.4f | %.0f | %.0f | %.0f | %.3f | %.3f |\n", rows$design, rows$bias, rows$true_se,
            rows$local_mean_se, rows$deville_se, rows$cover_local_mean, rows$cover_deville), sep = "")
