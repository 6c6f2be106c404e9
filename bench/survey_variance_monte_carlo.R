# Monte Carlo check of the standard errors that survey reports for samples of
# this package's designs, through as_svydesign(): for each design, many
# samples from one population; for a total, a mean, a ratio and a domain
# mean, the mean of the estimated standard errors against the true one (the
# standard deviation of the estimates over the samples) and the coverage of
# the 95 % intervals (estimate +- 1.96 SE) of the population's value.
#
#   R_LIBS=<library with marlune> Rscript bench/survey_variance_monte_carlo.R [reps] [cores]
#
# The population (built here): 2000 units in 40 clusters of a unit square, a
# skewed size (log-normal), a study variable with a trend in the coordinates
# and in the size, and an area for the ratio; n = 150 with probabilities
# proportional to size. Domain: the units east of 0.6. Targets at n >= 100:
# standard error ratio 0.9 to 1.3, coverage 93 to 97 %. A second study
# variable, `explained`, follows the size and the area with R^2 > 0.99:
# for the balanced designs its error is mostly the imbalance the landing
# leaves, which the landing replicate carries (the observed imbalance by
# default, its covariance over 200 redraws in "cube, redraws").
# Targets there: ratio 0.9 to 1.2 with redraws, coverage at least 92 %.
suppressPackageStartupMessages({
  library(marlune)
  library(survey)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1L) as.integer(args[[1L]]) else 1000L
cores <- min(3L, if (length(args) >= 2L) as.integer(args[[2L]]) else 3L)

set.seed(20261225)
N <- 2000
n <- 150
parents <- cbind(runif(40), runif(40))
which_parent <- sample(40, N, replace = TRUE)
xy <- parents[which_parent, ] + matrix(rnorm(2 * N, sd = 0.04), N)
colnames(xy) <- c("east", "north")
size <- rlnorm(N, 0, 0.7)
area <- size * runif(N, 0.6, 1.4)
y <- 20 * size + 30 * xy[, "east"] + 25 * sin(5 * xy[, "north"]) + rnorm(N, 0, 5)
explained <- 30 * size + 10 * area + rnorm(N, 0, 0.5)
pop <- data.frame(y = y, area = area, size = size, east = xy[, "east"], north = xy[, "north"],
                  explained = explained)
pop$domain <- pop$east > 0.6
quadrant <- paste0(ifelse(pop$east < 0.5, "w", "e"), ifelse(pop$north < 0.5, "s", "n"))
prob <- inclusion_probabilities(size, n)
bal <- cbind(prob, size, area)
# Stratified: sizes per quadrant in proportion to its total size, summing to n.
share <- tapply(size, quadrant, sum) / sum(size) * n
n_h <- floor(share)
n_h[order(share - n_h, decreasing = TRUE)[seq_len(n - sum(n_h))]] <- n_h[order(share - n_h, decreasing = TRUE)[seq_len(n - sum(n_h))]] + 1
prob_h <- inclusion_probabilities(size, n_h, strata = quadrant)
bal_h <- cbind(size, area)

truth <- c(total = sum(y), mean = mean(y), ratio = sum(y) / sum(area),
           domain_mean = mean(y[pop$domain]), explained_total = sum(explained))

designs <- list(
  lpm2 = list(draw = function() lpm2(prob, xy), p = prob, design = "spatially_balanced",
              x = xy),
  scps = list(draw = function() scps(prob, xy), p = prob, design = "spatially_balanced",
              x = xy),
  cube = list(draw = function() cube(prob, bal), p = prob, design = "balanced", balance = bal),
  lcube = list(draw = function() lcube(prob, xy, bal), p = prob, design = "doubly_balanced",
               x = xy, balance = bal),
  cube_stratified = list(draw = function() cube_stratified(prob_h, bal_h, quadrant), p = prob_h,
                         design = "balanced", balance = bal_h, strata = quadrant),
  brewer = list(draw = function() brewer(prob), p = prob, design = "fixed_size"),
  "cube, size last" = list(draw = function() cube(prob, bal[, c(2, 3, 1)]), p = prob,
                           design = "balanced", balance = bal[, c(2, 3, 1)]),
  "cube, redraws" = list(draw = function() cube(prob, bal), p = prob, design = "balanced",
                         balance = bal, redraw = function() cube(prob, bal))
)

one_sample <- function(d) {
  s <- d$draw()
  des <- as_svydesign(pop, s, d$p, design = d$design, x = d$x, balance = d$balance,
                      strata = d$strata, redraw = d$redraw, redraws = 200)
  tot <- svytotal(~y, des)
  mn <- svymean(~y, des)
  rt <- svyratio(~y, ~area, des)
  dm <- svyby(~y, ~domain, des, svymean)
  dm_row <- which(dm$domain)
  ex <- svytotal(~explained, des)
  c(total = coef(tot)[[1]], mean = coef(mn)[[1]], ratio = coef(rt)[[1]],
    domain_mean = coef(dm)[[dm_row]], explained_total = coef(ex)[[1]],
    se_total = SE(tot)[[1]], se_mean = SE(mn)[[1]], se_ratio = SE(rt)[[1]],
    se_domain_mean = SE(dm)[[dm_row]], se_explained_total = SE(ex)[[1]])
}

run_design <- function(name) {
  d <- designs[[name]]
  # Each worker its own stream, fixed by the design's position.
  set.seed(1000L + match(name, names(designs)), kind = "L'Ecuyer-CMRG")
  t0 <- proc.time()[["elapsed"]]
  res <- t(vapply(seq_len(reps), function(r) one_sample(d), numeric(10)))
  elapsed <- proc.time()[["elapsed"]] - t0
  rows <- lapply(names(truth), function(stat) {
    est <- res[, stat]
    se <- res[, paste0("se_", stat)]
    true_se <- stats::sd(est)
    data.frame(design = name, statistic = stat, true_se = true_se, mean_se = mean(se),
               ratio = mean(se) / true_se,
               coverage = mean(abs(est - truth[[stat]]) <= 1.96 * se))
  })
  out <- do.call(rbind, rows)
  attr(out, "elapsed") <- elapsed
  out
}

t0 <- proc.time()[["elapsed"]]
tables <- parallel::mclapply(names(designs), run_design, mc.cores = cores)
elapsed <- proc.time()[["elapsed"]] - t0
table <- do.call(rbind, tables)

cat(sprintf("%d samples of n = %d from N = %d per design, %.0f s on %d cores\n\n", reps, n, N,
            elapsed, cores))
cat("| design | variance | statistic | true SE | mean estimated SE | ratio | 95% coverage |\n")
cat("|---|---|---|---|---|---|---|\n")
variance <- c(lpm2 = "local mean", scps = "local mean", cube = "balanced residuals",
              "cube, size last" = "balanced residuals",
              "cube, redraws" = "balanced residuals, landing from redraws",
              lcube = "local mean of residuals", cube_stratified = "balanced residuals",
              brewer = "Brewer")
fmt <- function(v) formatC(v, digits = 3, format = "g", flag = "#")
cat(sprintf("| %s | %s | %s | %s | %s | %.2f | %.1f %% |\n", table$design,
            variance[table$design], gsub("_", " ", table$statistic), fmt(table$true_se),
            fmt(table$mean_se), table$ratio, 100 * table$coverage), sep = "")
