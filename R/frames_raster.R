# Frames from terra rasters: one unit per cell with data in every layer.

#' Sampling units from a raster
#'
#' @description
#' The [as_frame()] method for a `terra` SpatRaster: one unit per cell that
#' is not `NA` in any layer, with the cell number `cell`, the cell centre's
#' `x` and `y` (over which the designs spread the sample) and one column per
#' layer. Nothing is drawn. A choice of columns, such as
#' `frame[c("x", "y", "ndvi")]`, is plain data that the designs spread over
#' as a whole; rows of the frame stay a frame.
#'
#' @param x A `terra::SpatRaster`.
#' @param ... Not used.
#' @param cells Optional cell numbers to take (whole numbers from 1 to the
#'   number of cells); the units are then these cells, in increasing order,
#'   without those that are `NA` in a layer.
#' @param mask An optional one-layer SpatRaster of the same geometry, or a
#'   logical vector with one value per cell; cells where it is `NA`, 0 or
#'   `FALSE` are left out.
#' @return A data frame of class `marlune_frame` with the columns `cell`,
#'   `x`, `y` and one per layer, and the attributes `"crs"` (the raster's CRS
#'   as WKT), `"coords"` (`c("x", "y")`) and `"longlat"` (whether the CRS is
#'   longitude/latitude: the designs then warn, as for an `sf` layer, since
#'   degrees distort the spread).
#' @inherit as_frame references
#' @family spreading data
#' @md
#' @export
#' @examples
#' set.seed(3)
#' # A raster of 40 x 30 pixels with two layers and a corner of no data.
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   r <- terra::rast(nrows = 30, ncols = 40, xmin = 0, xmax = 4000, ymin = 0, ymax = 3000,
#'                    crs = "EPSG:3006", nlyrs = 2)
#'   terra::values(r) <- cbind(runif(1200, 50, 300), runif(1200))
#'   names(r) <- c("volume", "ndvi")
#'   r[1:50] <- NA
#'   pixels <- as_frame(r)
#'   head(pixels)
#'   s <- lpm2(rep(30 / nrow(pixels), nrow(pixels)), pixels)
#'   # Only the pixels with a high NDVI.
#'   nrow(as_frame(r, mask = r[["ndvi"]] > 0.5))
#' }
as_frame.SpatRaster <- function(x, ..., cells = NULL, mask = NULL) {
  if (!requireNamespace("terra", quietly = TRUE)) {
    stop_input("`x` is a terra SpatRaster: install the terra package to use it", call. = FALSE,
               arg = "x")
  }
  check_no_dots(...)
  n_cells <- terra::ncell(x)
  layers <- names(x)
  clash <- intersect(layers, c("cell", "x", "y"))
  if (length(clash) > 0L) {
    stop_input(sprintf("`x` has a layer named `%s`, which the frame uses for itself: rename it first",
                 clash[1L]), call. = FALSE, arg = "x")
  }
  if (anyDuplicated(layers)) {
    stop_input(sprintf("`x` has two layers named `%s`: give them distinct names",
                 layers[anyDuplicated(layers)]), call. = FALSE, arg = "x")
  }
  keep <- if (is.null(cells)) rep(TRUE, n_cells) else raster_cells(cells, n_cells)
  if (!is.null(mask)) keep <- keep & raster_mask(mask, x, n_cells)
  # One layer at a time: a unit is a cell with a value in every layer.
  for (j in seq_along(layers)) {
    keep <- keep & !is.na(terra::values(x[[j]], mat = FALSE))
  }
  cell <- which(keep)
  rm(keep)
  cols <- list(cell = cell, x = terra::xFromCell(x, cell), y = terra::yFromCell(x, cell))
  for (j in seq_along(layers)) {
    v <- terra::values(x[[j]], mat = FALSE)
    cols[[layers[j]]] <- v[cell]
    rm(v)
  }
  structure(cols, class = c("marlune_frame", "data.frame"),
            row.names = c(NA_integer_, -length(cell)), coords = c("x", "y"),
            crs = terra::crs(x), longlat = isTRUE(terra::is.lonlat(x, warn = FALSE)))
}

# Cells chosen by number: a logical vector over all cells.
raster_cells <- function(cells, n_cells) {
  if (!is.numeric(cells) || anyNA(cells) || any(cells != round(cells)) ||
      any(cells < 1 | cells > n_cells)) {
    stop_input(sprintf("`cells` must be cell numbers from 1 to %d", n_cells), call. = FALSE,
               arg = "cells")
  }
  keep <- rep(FALSE, n_cells)
  keep[cells] <- TRUE
  keep
}

# A mask: a one-layer raster of the same geometry or a logical per cell.
raster_mask <- function(mask, x, n_cells) {
  if (inherits(mask, "SpatRaster")) {
    if (terra::nlyr(mask) != 1L || !isTRUE(terra::compareGeom(mask, x, stopOnError = FALSE))) {
      stop_input("`mask` must be a one-layer raster of the same geometry as `x`", call. = FALSE,
                 arg = "mask")
    }
    mask <- terra::values(mask, mat = FALSE)
  }
  if (!(is.logical(mask) || is.numeric(mask)) || length(mask) != n_cells) {
    stop_input(sprintf("`mask` must be a SpatRaster or one logical value per cell (%d)", n_cells),
         call. = FALSE, arg = "mask")
  }
  !is.na(mask) & mask != 0
}
