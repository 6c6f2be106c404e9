# Time and memory of as_frame() on a large raster: 10^7 cells, two layers,
# a tenth of them without data.
#
#   /usr/bin/time -v Rscript bench/raster_frame.R [cells]
#
# Prints the size of the frame and the time; the peak resident set (from
# /usr/bin/time) includes the raster itself (two layers of doubles).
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
invisible(gc())
t <- system.time(f <- as_frame(r))[["elapsed"]]
cat(sprintf("as_frame: %d cells -> %d units in %.2f s; the frame takes %.0f MB\n",
            side * side, nrow(f), t, as.numeric(utils::object.size(f)) / 2^20))
t <- system.time(s <- lpm2(rep(1000 / nrow(f), nrow(f)), f))[["elapsed"]]
cat(sprintf("lpm2 of 1000 units from the frame: %.1f s\n", t))
