# Coordinated spread samples through permanent random numbers: overlap and
# spread of scps() and lcps() with `prn` over three rounds of a forest
# inventory, against the uncoordinated designs and Pareto's coordination.
#
#   Rscript bench/coordination.R [reps] [n] [points]
#
# The frame: as_frame() of six forest stands (polygons, SWEREF 99 TM) as a
# regular grid of about `points` plot centres (default 4000). Each plot has
# a basal area from a smooth field and a stand effect; it grows by 0 to 20 %
# between rounds, and 5 % of the plots are thinned to a third before round 3.
# Round t samples `n` plots (default 80) with probabilities proportional to
# the basal area of round t.
#
# Per replicate the register gets fresh numbers u (one per plot), and every
# design draws the three rounds with the same u (positive coordination), and
# round 2 once more with 1 - u (negative) and once without numbers
# (independent). Reported, as means over `reps` replicates (default 100):
#   same / max:   overlap of rounds t and t + 1 over sum(pmin(p_t, p_t+1)),
#                 the largest expected overlap of any two designs with these
#                 probabilities (target >= 0.75);
#   1 - u / ind:  overlap of round 1 with round 2 drawn with 1 - u, over
#                 sum(p1 * p2), the expected overlap of independent samples
#                 (target <= 0.5);
#   ind / ind:    the same for round 2 drawn independently (about 1);
#   balance:      spatial_balance() (Voronoi, 0 is perfect) of the
#                 coordinated samples over that of the design without `prn`
#                 (target <= 1.2); each is the mean over rounds and replicates;
#   rotation:     share of round 1 not in round 2 when round 2 uses
#                 prn_shift(u, c) with c = 0.25 * n / N (a quarter of the
#                 sample rotated for equal probabilities).
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 100L
n <- if (length(args) >= 2) as.integer(args[2]) else 80L
points <- if (length(args) >= 3) as.integer(args[3]) else 4000L
suppressPackageStartupMessages({
  library(marlune)
  library(sf)
})

set.seed(2018)
stand <- function(x0, y0, w, h) {
  a <- seq(0, 2 * pi, length.out = 13)[-13]
  r <- runif(12, 0.75, 1.25)
  ring <- cbind(x0 + w * r * cos(a), y0 + h * r * sin(a))
  st_polygon(list(rbind(ring, ring[1, ])))
}
stands <- st_sf(stand = 1:6, effect = c(0.7, 1.3, 1, 0.8, 1.5, 1.1), geometry = st_sfc(list(
  stand(2000, 2000, 1500, 1000), stand(5500, 2200, 1800, 1300), stand(2500, 5200, 1200, 1600),
  stand(6000, 5600, 1400, 1100), stand(8800, 3500, 900, 1700), stand(4200, 3800, 700, 600)
), crs = 3006))
area <- sum(as.numeric(st_area(stands)))
frame <- as_frame(stands, spacing = sqrt(area / points))
xy <- st_coordinates(frame)[, 1:2]
N <- nrow(xy)
field <- 1 + 0.5 * sin(xy[, 1] / 1300) * cos(xy[, 2] / 1700)
basal <- list(rgamma(N, 6, 6 / 20) * field * frame$effect)
basal[[2]] <- basal[[1]] * runif(N, 1, 1.2)
basal[[3]] <- basal[[2]] * runif(N, 1, 1.2)
thinned <- sample.int(N, round(0.05 * N))
basal[[3]][thinned] <- basal[[3]][thinned] / 3
prob <- lapply(basal, inclusion_probabilities, n = n)
most <- sapply(1:2, function(t) sum(pmin(prob[[t]], prob[[t + 1]])))
independent <- sum(prob[[1]] * prob[[2]])
shift <- 0.25 * n / N

designs <- list(
  scps = function(p, u = NULL) scps(p, xy, prn = u),
  lcps = function(p, u = NULL) lcps(p, xy, prn = u),
  pareto = function(p, u = NULL) pareto(p, prn = u)
)
overlap <- function(a, b) length(intersect(a, b))
balance <- function(s, t) spatial_balance(s, prob[[t]], xy)

cat(sprintf("Frame: %d plots in 6 stands (as_frame, spacing %.0f m), n = %d per round, %d replicates\n",
            N, sqrt(area / points), n, reps))
cat(sprintf("Largest expected overlap sum(pmin): rounds 1-2 %.1f, 2-3 %.1f; independent sum(p1 p2) %.2f\n\n",
            most[1], most[2], independent))
rows <- list()
for (name in names(designs)) {
  d <- designs[[name]]
  started <- proc.time()[["elapsed"]]
  stats <- replicate(reps, {
    u <- runif(N)
    s <- lapply(1:3, function(t) d(prob[[t]], u))
    free <- lapply(1:3, function(t) d(prob[[t]]))
    c(same12 = overlap(s[[1]], s[[2]]) / most[1],
      same23 = overlap(s[[2]], s[[3]]) / most[2],
      negative = overlap(s[[1]], d(prob[[2]], 1 - u)) / independent,
      independent = overlap(s[[1]], free[[2]]) / independent,
      rotated = 1 - overlap(s[[1]], d(prob[[2]], prn_shift(u, shift))) / length(s[[1]]),
      balance_prn = mean(sapply(1:3, function(t) balance(s[[t]], t))),
      balance_free = mean(sapply(1:3, function(t) balance(free[[t]], t))))
  })
  seconds <- proc.time()[["elapsed"]] - started
  m <- rowMeans(stats)
  rows[[name]] <- data.frame(
    design = name, `same/max 1-2` = m[["same12"]], `same/max 2-3` = m[["same23"]],
    `1-u/ind` = m[["negative"]], `ind/ind` = m[["independent"]], rotated = m[["rotated"]],
    `balance prn` = m[["balance_prn"]], `balance free` = m[["balance_free"]],
    `balance ratio` = m[["balance_prn"]] / m[["balance_free"]],
    `s/replicate` = seconds / reps, check.names = FALSE)
}
out <- do.call(rbind, rows)
rownames(out) <- NULL
print(format(out, digits = 3), row.names = FALSE)
cat(sprintf("\nTargets: same/max >= 0.75, 1-u/ind <= 0.5, balance ratio <= 1.2 (spread designs);\n"))
cat(sprintf("rotation shift c = %.4g, a share of c / (n / N) = 0.25 for equal probabilities\n", shift))
