# A forest inventory from start to end, with the installed package:
#   Rscript tools/example.R
# 100 000 plots with coordinates and a basal area; 1 000 plots drawn with
# probability proportional to basal area, spread over the map by the local
# pivotal method; the total volume estimated from the sample, with a standard
# error from the local mean variance; the spread compared with a Poisson
# sample of the same probabilities.
library(marlune)
set.seed(2026)

N <- 100000
plots <- data.frame(east = runif(N, 0, 20000), north = runif(N, 0, 10000))
# Basal area and volume follow a smooth trend over the map, as stands do.
trend <- 1 + sin(plots$east / 3000) * cos(plots$north / 2000)
plots$basal_area <- ifelse(runif(N) < 0.05, 0, rgamma(N, shape = 4, rate = 4 / trend))
plots$volume <- 8 * plots$basal_area + rnorm(N, 0, 0.5) * (plots$basal_area > 0)

prob <- inclusion_probabilities(plots$basal_area, 1000)
xy <- plots[c("east", "north")]

elapsed <- system.time(s <- lpm2(prob, xy))[["elapsed"]]
cat(sprintf("lpm2: %d plots drawn out of %d in %.2f s\n", length(s), N, elapsed))

est <- estimate_total(plots$volume[s], s, prob, design = "spatially_balanced", x = xy)
cat(sprintf("total volume: true %.0f, estimated %.0f, standard error %.0f (%s)\n",
            sum(plots$volume), est$estimate, est$se, est$method))

p <- poisson_design(prob)
cat(sprintf("spatial balance (Voronoi; smaller is better spread): lpm2 %.3f, Poisson %.3f\n",
            spatial_balance(s, prob, xy), spatial_balance(p, prob, xy)))
