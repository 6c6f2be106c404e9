# A raster of 12 x 9 cells with two layers, no data in some cells of each.
small_raster <- function() {
  r <- terra::rast(nrows = 9, ncols = 12, xmin = 0, xmax = 1200, ymin = 0, ymax = 900,
                   crs = "EPSG:3006", nlyrs = 2)
  v <- cbind(seq_len(108) * 1.5, (108:1) / 10)
  v[c(1, 2, 50), 1] <- NA
  v[c(2, 77), 2] <- NA
  terra::values(r) <- v
  names(r) <- c("volume", "ndvi")
  r
}

test_that("a raster frame has one unit per cell with data, read back through terra", {
  skip_if_not_installed("terra")
  r <- small_raster()
  set.seed(1)
  before <- .Random.seed
  f <- as_frame(r)
  expect_identical(.Random.seed, before)
  expect_s3_class(f, "marlune_frame")
  expect_identical(names(f), c("cell", "x", "y", "volume", "ndvi"))
  expect_identical(f$cell, setdiff(1:108, c(1, 2, 50, 77)))
  by_cell <- terra::extract(r, f$cell)
  expect_identical(f$volume, by_cell$volume)
  expect_identical(f$ndvi, by_cell$ndvi)
  by_point <- terra::extract(r, cbind(f$x, f$y))
  expect_identical(f$volume, by_point$volume)
  expect_identical(terra::cellFromXY(r, cbind(f$x, f$y)), as.double(f$cell))
  expect_identical(attr(f, "crs"), terra::crs(r))

  # Cells by number and by mask; the NA cells stay out.
  g <- as_frame(r, cells = c(90, 2, 3, 50))
  expect_identical(g$cell, c(3L, 90L))
  m <- r[[1]] > 100
  h <- as_frame(r, mask = m)
  expect_identical(h$cell, f$cell[f$volume > 100])
  expect_identical(as_frame(r, mask = seq_len(108) < 5)$cell, 3:4)

  errors <- list(
    list(quote(as_frame(r, cells = 0)), "`cells` must be cell numbers from 1 to 108"),
    list(quote(as_frame(r, mask = TRUE)),
         "`mask` must be a SpatRaster or one logical value per cell (108)"),
    list(quote(as_frame(r, mask = terra::rast(nrows = 2, ncols = 2))),
         "`mask` must be a one-layer raster of the same geometry as `x`"),
    list(quote(as_frame(r, spacing = 10)), "as_frame() does not use `spacing` for this kind of `x`"),
    list(quote(as_frame(stats::setNames(r, c("x", "ndvi")))),
         "`x` has a layer named `x`, which the frame uses for itself: rename it first")
  )
  for (e in errors) expect_identical(error_text(eval(e[[1]])), e[[2]])
})

test_that("designs spread a raster frame over its cell centres and keep it a frame", {
  skip_if_not_installed("terra")
  f <- as_frame(small_raster())
  p <- rep(10 / nrow(f), nrow(f))
  set.seed(5)
  s <- lpm2(p, f)
  set.seed(5)
  expect_identical(s, lpm2(p, cbind(f$x, f$y)))
  # A choice of columns is plain data, spread over every column chosen.
  three <- f[c("x", "y", "ndvi")]
  expect_false(inherits(three, "marlune_frame"))
  set.seed(5)
  a <- lpm2(p, three)
  set.seed(5)
  expect_identical(a, lpm2(p, as.matrix(three)))
  # Rows stay a frame, and sampled_frame() keeps them so.
  field <- sampled_frame(f, s, p)
  expect_s3_class(field, c("marlune_sample", "marlune_frame", "data.frame"))
  expect_identical(field$cell, f$cell[s])
  expect_identical(attr(field, "coords"), c("x", "y"))
  expect_identical(estimate_total(field$volume, s, p, design = "spatially_balanced", x = f)$estimate,
                   sum(f$volume[s] / p[s]))
})

test_that("a large raster frame costs its columns and little more", {
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 1000, ncols = 1000, nlyrs = 2, xmin = 0, xmax = 1, ymin = 0, ymax = 1)
  terra::values(r) <- cbind(as.double(seq_len(1e6)), 1)
  f <- as_frame(r)
  expect_identical(nrow(f), 1000000L)
  # cell (4 bytes), x, y and two layers (8 bytes each) per unit.
  expect_lt(as.numeric(utils::object.size(f)), 1e6 * 37)
  expect_identical(f[[4]][c(1, 1e6)], c(1, 1e6))
})
