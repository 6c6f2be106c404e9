# GRTS of spsurvey against lpm2() on as_frame() of the same polygon and line
# frames: spread and time.
#
#   Rscript bench/frames_vs_spsurvey.R [reps] [n] [spsurvey library]
#
# The frames: 30 lakes (polygons) and 25 streams (lines) in a 20 x 12 km
# region, SWEREF 99 TM. The spread of every sample is measured on one fine
# grid of each frame, as_frame(spacing = 50 m), with spatial_balance()
# (Voronoi, equal probabilities n / N; 0 is perfect): a GRTS site, a point
# of the continuum, counts as the grid point nearest to it. lpm2() draws from
# the same fine grid, and so does GRTS in a second row (the grid as an sf
# point frame). Simple random samples of the grid points are the baseline. Times are per sample (GRTS from the polygons or lines themselves;
# lpm2 from the grid, whose making is timed once).
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 50L
n <- if (length(args) >= 2) as.integer(args[2]) else 50L
if (length(args) >= 3) .libPaths(c(args[3], .libPaths()))
suppressPackageStartupMessages({
  library(marlune)
  library(sf)
})
if (!requireNamespace("spsurvey", quietly = TRUE)) {
  stop("spsurvey is not installed: install.packages(\"spsurvey\") (a private library can be ",
       "given as the third argument)")
}

set.seed(2024)
lake <- function(x0, y0, r) {
  a <- seq(0, 2 * pi, length.out = 17)[-17]
  rr <- r * runif(16, 0.6, 1.4)
  ring <- cbind(x0 + rr * cos(a), y0 + rr * sin(a))
  st_polygon(list(rbind(ring, ring[1, ])))
}
centres <- cbind(runif(30, 1000, 19000), runif(30, 1000, 11000))
lakes <- st_sf(lake = 1:30, geometry = st_sfc(lapply(1:30, function(i) {
  lake(centres[i, 1], centres[i, 2], runif(1, 200, 900))
}), crs = 3006))
stream <- function() {
  steps <- 12
  start <- c(runif(1, 0, 20000), runif(1, 0, 12000))
  heading <- runif(1, 0, 2 * pi)
  xy <- matrix(start, 1)
  for (k in seq_len(steps)) {
    heading <- heading + rnorm(1, 0, 0.4)
    xy <- rbind(xy, xy[nrow(xy), ] + 400 * c(cos(heading), sin(heading)))
  }
  st_linestring(xy)
}
streams <- st_sf(stream = 1:25, geometry = st_sfc(replicate(25, stream(), simplify = FALSE),
                                                  crs = 3006))

# The nearest grid point of each site.
snap <- function(sites, grid_xy) {
  xy <- st_coordinates(sites)[, 1:2, drop = FALSE]
  vapply(seq_len(nrow(xy)), function(i) {
    which.min((grid_xy[, 1] - xy[i, 1])^2 + (grid_xy[, 2] - xy[i, 2])^2)
  }, integer(1))
}

compare <- function(name, layer) {
  t_frame <- system.time(grid <- as_frame(layer, spacing = 50))[["elapsed"]]
  N <- nrow(grid)
  xy <- st_coordinates(grid)
  p <- rep(n / N, N)
  balance <- function(s) spatial_balance(unique(s), p, xy)
  out <- list()
  t <- system.time(b <- replicate(reps, balance(lpm2(p, xy))))[["elapsed"]]
  out$lpm2 <- c(mean(b), sd(b), t / reps)
  t <- system.time(b <- replicate(reps, balance(sort(sample.int(N, n)))))[["elapsed"]]
  out$srs <- c(mean(b), sd(b), t / reps)
  t_grts <- 0
  b <- numeric(reps)
  for (r in seq_len(reps)) {
    t_grts <- t_grts + system.time(
      d <- spsurvey::grts(layer, n_base = n))[["elapsed"]]
    b[r] <- balance(snap(d$sites_base, xy))
  }
  out$grts <- c(mean(b), sd(b), t_grts / reps)
  # GRTS of the grid points themselves, as a finite frame like lpm2's.
  grid$unit_id <- seq_len(N)
  t <- system.time(b <- replicate(reps, {
    balance(spsurvey::grts(grid, n_base = n)$sites_base$unit_id)
  }))[["elapsed"]]
  out$grts_grid <- c(mean(b), sd(b), t / reps)
  designs <- c(grts = "spsurvey::grts, continuum", grts_grid = "spsurvey::grts, grid points",
               lpm2 = "marlune::lpm2, grid points", srs = "simple random, grid points")
  data.frame(frame = name, N = N, frame_s = t_frame, design = unname(designs),
             balance_mean = vapply(names(designs), function(d) out[[d]][1], numeric(1)),
             balance_sd = vapply(names(designs), function(d) out[[d]][2], numeric(1)),
             seconds = vapply(names(designs), function(d) out[[d]][3], numeric(1)))
}

res <- rbind(compare("30 lakes (polygons)", lakes), compare("25 streams (lines)", streams))
cat(sprintf("%d samples of n = %d per design; spread on the 50 m grid of each frame\n\n", reps, n))
cat("| frame | grid points N | design | Voronoi balance, mean (sd) | seconds per sample |\n")
cat("|---|---|---|---|---|\n")
for (i in seq_len(nrow(res))) {
  cat(sprintf("| %s | %d | %s | %.3f (%.3f) | %.4f |\n", res$frame[i], res$N[i], res$design[i],
              res$balance_mean[i], res$balance_sd[i], res$seconds[i]))
}
cat(sprintf("\nas_frame(spacing = 50): %.2f s for the lakes, %.2f s for the streams\n",
            res$frame_s[1], res$frame_s[nrow(res)]))
cat(sprintf("spsurvey %s, marlune %s\n", utils::packageVersion("spsurvey"),
            utils::packageVersion("marlune")))
