# Compares the spatial balance of lpm2, scps, lpm1 and Poisson samples drawn
# from one population, and prints the table as Markdown (for the README).
#
#   R_LIBS=<library with marlune> Rscript tools/spatial_balance_table.R [reps] [out.md]
#
# The population: 1000 points uniform in the unit square with inclusion
# probabilities proportional to a size in [1, 3], for samples of 50. Every
# design draws `reps` samples (default 500) under one seed; the table gives
# the mean and the standard deviation of the Voronoi measure (0 for a
# perfectly spread sample) and of the local balance measure, and the mean
# sample size. Smaller is better spread.
suppressPackageStartupMessages(library(marlune))

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1L) as.integer(args[[1L]]) else 500L
out <- if (length(args) >= 2L) args[[2L]] else NA_character_

set.seed(20261222)
N <- 1000L
n <- 50L
x <- cbind(stats::runif(N), stats::runif(N))
prob <- inclusion_probabilities(stats::runif(N, 1, 3), n)

designs <- list(
  lpm2 = function() lpm2(prob, x),
  scps = function() scps(prob, x),
  lpm1 = function() lpm1(prob, x),
  Poisson = function() poisson_design(prob)
)

rows <- lapply(names(designs), function(name) {
  voronoi <- local <- size <- numeric(reps)
  for (r in seq_len(reps)) {
    s <- designs[[name]]()
    voronoi[r] <- spatial_balance(s, prob, x, type = "voronoi")
    local[r] <- spatial_balance(s, prob, x, type = "local")
    size[r] <- length(s)
  }
  data.frame(design = name, voronoi_mean = mean(voronoi), voronoi_sd = stats::sd(voronoi),
             local_mean = mean(local), local_sd = stats::sd(local), size_mean = mean(size))
})
table <- do.call(rbind, rows)

lines <- c(
  sprintf("Spatial balance of %d samples of each design (N = %d, n = %d, unit square, probabilities proportional to size).",
          reps, N, n),
  "",
  "| design | Voronoi measure, mean (sd) | local balance, mean (sd) | mean sample size |",
  "|---|---|---|---|",
  sprintf("| %s | %.3f (%.3f) | %.4f (%.4f) | %.1f |", table$design, table$voronoi_mean,
          table$voronoi_sd, table$local_mean, table$local_sd, table$size_mean)
)
writeLines(lines)
if (!is.na(out)) writeLines(lines, out)
