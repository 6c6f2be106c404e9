# Around the designs, against the best tool for each job, as ratios in one run:
#
#   Rscript bench/frames_sf_tiles.R [N tiles] [reps]
#
# 1. Frames: as_frame() against sf::st_sample(type = "regular") on one
#    polygon with a detailed shoreline (20 000 vertices and two islands,
#    built here), at the same spacing, for about 10^5 and 10^6 points.
# 2. sf input: lpm2() given an sf point layer against the same call given its
#    coordinate matrix (extra milliseconds per call), at 1000 and 10^5 units.
# 3. Tiles: draw_in_tiles() with the frame in memory (16 tiles) against
#    lpm2() on the whole frame: peak memory of each in a fresh R process
#    (VmHWM) and their time, and the tiled draw on 4 workers (multicore and
#    multisession) against the sequential tiled draw.
# Times are medians of `reps` interleaved runs (3 by default).
args <- commandArgs(trailingOnly = TRUE)
N_tiles <- if (length(args) >= 1) as.numeric(args[1]) else 4e6
reps <- if (length(args) >= 2) as.integer(args[2]) else 3L
suppressPackageStartupMessages({
  library(marlune)
  library(sf)
})
rscript <- file.path(R.home("bin"), "Rscript")
median_time <- function(expr_fns) {
  times <- matrix(NA_real_, reps, length(expr_fns))
  for (r in seq_len(reps)) {
    for (k in seq_along(expr_fns)) times[r, k] <- system.time(expr_fns[[k]]())[["elapsed"]]
  }
  apply(times, 2, stats::median)
}

# ---- 1. frames ------------------------------------------------------------------
# A lake whose radius wanders on many scales (a star-shaped ring, so it is a
# valid polygon), in SWEREF 99 TM.
shoreline <- function(n_vertices = 20000, radius = 5000) {
  set.seed(31)
  a <- seq(0, 2 * pi, length.out = n_vertices + 1)[-(n_vertices + 1)]
  r <- rep(1, n_vertices)
  for (k in 2^(1:12)) r <- r + runif(1, 0.3, 1) / sqrt(k) * sin(k * a + runif(1, 0, 2 * pi)) * 0.25
  r <- radius * r * (1 + 0.01 * rnorm(n_vertices))
  ring <- cbind(5e5 + r * cos(a), 6.5e6 + r * sin(a))
  island <- function(x0, y0, s) {
    b <- seq(2 * pi, 0, length.out = 200)[-200]
    cbind(x0 + s * cos(b) * (1 + 0.1 * sin(7 * b)), y0 + s * sin(b) * (1 + 0.1 * sin(7 * b)))
  }
  close <- function(m) rbind(m, m[1, ])
  st_sf(name = "lake", geometry = st_sfc(st_polygon(list(
    close(ring), close(island(5e5 + 800, 6.5e6 + 300, 400)),
    close(island(5e5 - 1500, 6.5e6 - 900, 250)))), crs = 3006))
}
lake <- shoreline()
stopifnot(isTRUE(st_is_valid(lake)))
area <- as.numeric(st_area(lake))
cat(sprintf("1. frames: a lake of %d vertices, %.1f km2\n", nrow(st_coordinates(lake)), area / 1e6))
cat("| points | as_frame (s) | st_sample regular (s) | ratio |\n|---|---|---|---|\n")
for (points in c(1e5, 1e6)) {
  d <- sqrt(area / points)
  t <- median_time(list(function() as_frame(lake, spacing = d),
                        function() st_sample(lake, size = points, type = "regular")))
  cat(sprintf("| %g | %.2f | %.2f | %.3f |\n", points, t[1], t[2], t[1] / t[2]))
}

# ---- 2. sf input ----------------------------------------------------------------
cat("\n2. sf input: lpm2() on an sf point layer against its coordinate matrix\n")
cat("| units | layer (ms) | matrix (ms) | extra (ms) |\n|---|---|---|---|\n")
for (N in c(1000, 1e5)) {
  set.seed(1)
  xy <- cbind(runif(N, 0, 1e4), runif(N, 0, 1e4))
  layer <- st_as_sf(data.frame(x = xy[, 1], y = xy[, 2]), coords = c("x", "y"), crs = 3006)
  m <- spread_coordinates(layer)
  p <- rep(50 / N, N)
  calls <- if (N < 1e4) 500 else 20
  invisible(lpm2(p, layer))
  t <- median_time(list(function() for (i in seq_len(calls)) lpm2(p, layer),
                        function() for (i in seq_len(calls)) lpm2(p, m))) / calls * 1000
  cat(sprintf("| %g | %.3f | %.3f | %.3f |\n", N, t[1], t[2], t[1] - t[2]))
}

# ---- 3. tiles -------------------------------------------------------------------
child <- function(body) {
  file <- tempfile(fileext = ".R")
  writeLines(c(sprintf('
suppressPackageStartupMessages(library(marlune))
peak <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", s, value = TRUE))) / 1024
}
N <- %.0f
set.seed(1)
x <- cbind(runif(N), runif(N))
prob <- rep(N / 100 / N, N)
invisible(gc())
', N_tiles), body), file)
  out <- system2(rscript, file, stdout = TRUE, stderr = TRUE)
  unlink(file)
  as.numeric(strsplit(utils::tail(out, 1), " ")[[1]])
}
cat(sprintf("\n3. tiles: N = %g, n = %g, 16 tiles in memory\n", N_tiles, N_tiles / 100))
mem <- list()
for (r in seq_len(reps)) {
  mem$untiled <- rbind(mem$untiled, child('
set.seed(2); t <- system.time(s <- lpm2(prob, x))[["elapsed"]]; cat(t, peak(), "\n")'))
  mem$tiled <- rbind(mem$tiled, child('
set.seed(2); t <- system.time(s <- draw_in_tiles(prob, x, 16))[["elapsed"]]; cat(t, peak(), "\n")'))
}
med <- lapply(mem, function(m) apply(m, 2, stats::median))
cat("| run | time (s) | peak memory (MB) |\n|---|---|---|\n")
cat(sprintf("| lpm2, untiled | %.2f | %.0f |\n", med$untiled[1], med$untiled[2]))
cat(sprintf("| draw_in_tiles, sequential | %.2f | %.0f |\n", med$tiled[1], med$tiled[2]))
cat(sprintf("peak memory tiled / untiled: %.3f\n", med$tiled[2] / med$untiled[2]))
for (plan in c("multicore", "multisession")) {
  speed <- child(sprintf('
future::plan(future::%s, workers = 4)
invisible(future::value(future::future(NULL)))
ts <- tp <- numeric(%d)
for (r in seq_along(ts)) {
  set.seed(2); ts[r] <- system.time(a <- draw_in_tiles(prob, x, 16))[["elapsed"]]
  set.seed(2); tp[r] <- system.time(b <- draw_in_tiles(prob, x, 16, parallel = TRUE))[["elapsed"]]
}
cat(median(ts), median(tp), "\n")', plan, reps))
  cat(sprintf("4 workers (%s): sequential tiling %.2f s, parallel %.2f s, speed-up %.2f\n", plan,
              speed[1], speed[2], speed[1] / speed[2]))
}
