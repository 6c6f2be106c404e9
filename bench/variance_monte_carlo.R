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

# ---- balanced designs: the landing term ------------------------------------
#
# A population where the balancing variables explain y almost fully
# (R^2 > 0.99), so that the imbalance the landing leaves dominates the
# error: 6000 units, n = 50 with probabilities proportional to a size, two
# auxiliaries in natural units (hundreds and thousands), ten strata along
# the east. For each design, the standard error of estimate_total() without
# the landing term (Deville and Tille alone), with the observed imbalance
# (the default) and with the imbalance's covariance over 500 redraws of the
# design (`redraw =`; the redraws are drawn once and replayed, which gives
# what one call with its own 500 redraws gives). Targets at n >= 50: SE
# ratio 0.9 to 1.2, coverage at least 92 %.
suppressPackageStartupMessages(library(parallel))
set.seed(20270105)
N <- 6000
n <- 50
xy_b <- cbind(east = runif(N), north = runif(N))
size_b <- rlnorm(N, 0, 0.5)
x1 <- size_b * runif(N, 0.5, 1.5) * 100
x2 <- rgamma(N, 3, 1) * 1000 + 500 * xy_b[, "north"]
noise <- as.numeric(Sys.getenv("MARLUNE_BENCH_NOISE", "15"))
y_b <- 40 + 2 * x1 + 0.3 * x2 + rnorm(N, 0, noise)
r2 <- summary(stats::lm(y_b ~ x1 + x2))$r.squared
prob_b <- inclusion_probabilities(size_b, n)
zone <- cut(rank(xy_b[, "east"]), 10, labels = FALSE)
prob_z <- inclusion_probabilities(size_b, rep(5, 10), strata = zone)
truth_b <- sum(y_b)
x12 <- cbind(x1, x2)
balanced_cases <- list(
  "cube, size first" = list(draw = function() cube(prob_b, cbind(prob_b, x12)), p = prob_b,
                            bal = cbind(prob_b, x12)),
  "cube, size not balanced" = list(draw = function() cube(prob_b, x12), p = prob_b, bal = x12),
  "cube, size last" = list(draw = function() cube(prob_b, cbind(x12, prob_b)), p = prob_b,
                           bal = cbind(x12, prob_b)),
  "lcube, size first" = list(draw = function() lcube(prob_b, xy_b, cbind(prob_b, x12)),
                             p = prob_b, bal = cbind(prob_b, x12), x = xy_b,
                             design = "doubly_balanced"),
  "cube_stratified, 5 per stratum" = list(draw = function() cube_stratified(prob_z, x12, zone),
                                          p = prob_z, bal = x12, strata = zone),
  "cube_stratified, 5 per stratum, joint" = list(
    draw = function() cube_stratified(prob_z, x12, zone, landing = "joint"), p = prob_z,
    bal = x12, strata = zone),
  "cube_stratified, fractional sums" = list(
    draw = function() suppressWarnings(cube_stratified(prob_b, x12, zone)), p = prob_b,
    bal = x12, strata = zone),
  "cube_stratified, fractional sums, joint" = list(
    draw = function() suppressWarnings(cube_stratified(prob_b, x12, zone, landing = "joint")),
    p = prob_b, bal = x12, strata = zone)
)

run_balanced <- function(name) {
  d <- balanced_cases[[name]]
  design <- if (is.null(d$design)) "balanced" else d$design
  set.seed(500L + match(name, names(balanced_cases)), kind = "L'Ecuyer-CMRG")
  pool <- replicate(500L, d$draw(), simplify = FALSE)
  replay <- function() {
    i <- 0L
    function() {
      i <<- i + 1L
      pool[[i]]
    }
  }
  res <- t(vapply(seq_len(reps), function(r) {
    s <- d$draw()
    args <- list(y_b[s], s, d$p, design, x = d$x, balance = d$bal, strata = d$strata)
    free <- do.call(estimate_total, args)
    redrawn <- do.call(estimate_total, c(args, list(redraw = replay())))
    # Deville and Tille alone: the landing term taken out again.
    p <- d$p[s]
    totals <- marlune:::balance_totals(d$bal, d$p, if (!is.null(d$strata)) factor(d$strata), s)
    reg <- marlune:::balance_regression(p, d$bal[s, , drop = FALSE],
                                        if (!is.null(d$strata)) factor(d$strata[s]), totals)
    dt <- sqrt(max(free$se^2 - marlune:::balance_landing(reg, y_b[s] / p), 0))
    c(free$estimate, dt, free$se, redrawn$se)
  }, numeric(4)))
  err <- res[, 1] - truth_b
  true_se <- sqrt(mean(err^2))
  cover <- function(se) mean(abs(err) <= 1.96 * se)
  data.frame(design = name, true_se = true_se,
             dt = mean(res[, 2]) / true_se, cover_dt = cover(res[, 2]),
             free = mean(res[, 3]) / true_se, cover_free = cover(res[, 3]),
             redraw = mean(res[, 4]) / true_se, cover_redraw = cover(res[, 4]))
}

t0 <- proc.time()[["elapsed"]]
rows_b <- do.call(rbind, mclapply(names(balanced_cases), run_balanced, mc.cores = 3L))
cat(sprintf(paste0("\n%d samples of n = %d from N = %d per design, R^2 of y on the ",
                   "auxiliaries %.4f, %.0f s on 3 cores\n\n"), reps, n, N, r2,
            proc.time()[["elapsed"]] - t0))
cat("| design | true SE | SE ratio, no landing term | coverage | SE ratio, observed imbalance (default) | coverage | SE ratio, 500 redraws | coverage |\n")
cat("|---|---|---|---|---|---|---|---|\n")
cat(sprintf("| %s | %.0f | %.2f | %.1f %% | %.2f | %.1f %% | %.2f | %.1f %% |\n", rows_b$design,
            rows_b$true_se, rows_b$dt, 100 * rows_b$cover_dt, rows_b$free,
            100 * rows_b$cover_free, rows_b$redraw, 100 * rows_b$cover_redraw), sep = "")

# ---- spread designs in small strata -----------------------------------------
#
# lpm2 in 20 strata (bands across a square of 4000 units, a smooth trend):
# the local mean variance within strata at k = 1, 2 and 4 and the
# stratified fixed-size variance, with 2 to 20 sampled units per stratum.
# With at most k + 1 units in a stratum every neighbourhood is the whole
# stratum, and the local mean variance is as conservative as the
# fixed-size one.
set.seed(11)
N <- 4000
xy_s <- cbind(runif(N), runif(N))
y_s <- 50 + 30 * sin(4 * xy_s[, 1]) + 20 * xy_s[, 2]^2 + rnorm(N, 0, 3)
bands <- cut(xy_s[, 1] + 0.05 * xy_s[, 2], 20, labels = FALSE)
small_reps <- min(reps, 600L)
rows_s <- do.call(rbind, mclapply(c(2, 3, 5, 10, 20), function(n_h) {
  set.seed(700L + n_h, kind = "L'Ecuyer-CMRG")
  p <- inclusion_probabilities(rep(1, N), rep(n_h, 20), strata = bands)
  res <- t(vapply(seq_len(small_reps), function(r) {
    s <- lpm2(p, xy_s, strata = bands)
    c(sum(y_s[s] / p[s]),
      vapply(c(1, 2, 4), function(k) estimate_total(y_s[s], s, p, "spatially_balanced",
                                                    x = xy_s, strata = bands, k = k)$se, 0),
      estimate_total(y_s[s], s, p, "fixed_size", strata = bands)$se)
  }, numeric(5)))
  true_se <- stats::sd(res[, 1])
  data.frame(n_h = n_h, k1 = mean(res[, 2]) / true_se, k2 = mean(res[, 3]) / true_se,
             k4 = mean(res[, 4]) / true_se, fixed = mean(res[, 5]) / true_se)
}, mc.cores = 3L))
cat(sprintf("\n%d lpm2 samples per row, 20 strata of 200 units\n\n", small_reps))
cat("| sampled units per stratum | SE ratio, local mean k = 1 | k = 2 | k = 4 (default) | stratified fixed size |\n")
cat("|---|---|---|---|---|\n")
cat(sprintf("| %d | %.2f | %.2f | %.2f | %.2f |\n", rows_s$n_h, rows_s$k1, rows_s$k2, rows_s$k4,
            rows_s$fixed), sep = "")
