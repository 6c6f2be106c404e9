# Time and memory of as_frame() on a large raster: 10^7 cells, two layers,
# a tenth of them without data.
#
#   /usr/bin/time -v Rscript bench/raster_frame.R [cells]
#
# Prints the size of the frame, the time and the largest growth of R's heap
# during as_frame() (gc's "max used"); the peak resident set (from
# /usr/bin/time) also includes the raster itself, the values it was made
# from and lpm2's tree.
args <- commandArgs(trailingOnly = TRUE)
cells <- if (length(args) >= 1) as.numeric(args[1]) else 1e7
suppressPackageStartupMessages(library(marlune))
side <- ceiling(sqrt(cells))
r <- terra::rast(nrows = side, ncols = side, nlyrs = 2, xmin = 0, xmax = side * 25, ymin = 0,
                 ymax = side * 25, crs = "EPSG:3006")
set.seed(1)
v <- runif(side * side)
v[seq(1, length(v), by = 10)] <- NA
terra::values(r) <- cbind(v, v * 2)
rm(v)
base <- sum(gc(reset = TRUE)[, 2])
t <- system.time(f <- as_frame(r))[["elapsed"]]
peak <- sum(gc()[, 6]) - base
cat(sprintf(paste0("as_frame: %d cells -> %d units in %.2f s; the frame takes %.0f MB, ",
                   "R's heap grew by at most %.0f MB on the way\n"),
            side * side, nrow(f), t, as.numeric(utils::object.size(f)) / 2^20, peak))
t <- system.time(s <- lpm2(rep(1000 / nrow(f), nrow(f)), f))[["elapsed"]]
cat(sprintf("lpm2 of 1000 units from the frame: %.1f s\n", t))
