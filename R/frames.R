# Sampling frames from what users hold: the as_frame() generic and what
# every kind of frame shares. Rasters are in frames_raster.R, polygons and
# lines in frames_vector.R.

#' Sampling units from what users hold: rasters, polygons, lines, points
#'
#' @description
#' Turns a sampling frame as users hold it into one row per sampling unit,
#' ready for every design's `x` and for [sampled_frame()]:
#'
#' - a `terra` **SpatRaster**: one unit per cell that is not `NA` in any
#'   layer, as a data frame with the cell number `cell`, the cell centre's
#'   `x` and `y`, and one column per layer (the auxiliary variables). The
#'   designs spread over `x` and `y`; `cells` or `mask` choose the cells;
#'   the CRS is kept as the attribute `"crs"` (WKT). See
#'   [as_frame.SpatRaster()].
#' - an `sf` layer of **polygons** (lakes, wetlands, stands): points of a
#'   regular or hexagonal grid of the given `spacing` inside the polygons;
#'   of **lines** (streams, roads): points every `spacing` along the lines.
#'   Each point carries its feature's number (`feature`) and attributes and
#'   the area (`area`) or length (`length`) it stands for, the same for
#'   every point, so that equal probabilities per point are equal
#'   probabilities per unit of area or of length. The grid has a random
#'   offset, so a sample of the points is a sample of the continuum.
#' - an `sf` layer of points, a data frame or a matrix: returned as it is
#'   (every design takes them already).
#'
#' @details
#' **Randomness.** The grid's offset is drawn from R's generator, so
#' `set.seed()` reproduces it: for polygons two uniforms \eqn{u_1, u_2},
#' giving the grid point nearest the lower left corner of the layer's bounding
#' box at \eqn{(x_{min} + u_1 d, y_{min} + u_2 h)}, with \eqn{h = d} for the
#' regular grid and \eqn{h = d \sqrt{3} / 2} for the hexagonal one (whose
#' every other row is shifted by \eqn{d / 2}); for lines one uniform
#' \eqn{u}, giving the points at \eqn{(u + k) d} along each line, \eqn{k = 0,
#' 1, \dots}, the parts of a multi-line one after the other. A point stands
#' for \eqn{d^2} (regular), \eqn{d^2 \sqrt{3} / 2} (hexagonal) or \eqn{d}
#' (lines): the expected number of points of a feature is its area or length
#' divided by that, whatever the offset. Rasters and point layers draw
#' nothing.
#'
#' **Overlaps.** A grid point inside two overlapping polygons gives one unit
#' for each, at the same place. Points on a polygon's boundary count as
#' inside.
#'
#' **Empty and invalid polygons.** An empty feature gets no points, with a
#' warning that names it. An invalid polygon (a ring that crosses itself,
#' such as a bow-tie) is made valid with [sf::st_make_valid()] first, with a
#' warning: its points then fall in the area it encloses. A spacing so large
#' that the grid misses every feature gives a frame without rows, with a
#' warning.
#'
#' **Memory.** A raster is read one layer at a time; beyond the result (4
#' bytes per unit for `cell`, 8 for each of `x`, `y` and every layer) the
#' largest temporary is one layer of all cells. 10^7 cells with two layers
#' take about 0.4 GB as a frame.
#'
#' @param x What the frame is made from: a `terra::SpatRaster`, an `sf` or
#'   `sfc` object of polygons, lines or points, a data frame or a matrix.
#' @param ... Arguments of the methods.
#' @param spacing For polygons and lines: the distance between grid points
#'   (in the layer's CRS units, metres for most projected CRS). Give
#'   `spacing` or `n_points`, not both.
#' @param n_points For polygons and lines: about how many points to make;
#'   the spacing is then the total area (or length) divided by `n_points`,
#'   as a side of the grid cell. The number of points varies a little with
#'   the random offset.
#' @param type For polygons: `"regular"` (square grid) or `"hexagonal"`.
#'   Lines always take points at equal distances.
#' @param max_points For polygons and lines: the most points to make, 10^7
#'   by default (a frame of 10^7 points takes about 2 GB). A spacing that
#'   would make more (by the area or length over what a point stands for) is
#'   refused before any point is made, with the number of points and the
#'   memory they would take.
#' @return For a raster, a data frame of class `marlune_frame` (see
#'   [as_frame.SpatRaster()]). For polygons and lines, an `sf` POINT layer with
#'   `feature`, the attributes of `x`, `area` or `length`, and the geometry,
#'   in the CRS of `x`, with the attributes `"spacing"` and `"offset"`.
#'   Other input unchanged.
#' @references Stevens, D. L. and Olsen, A. R. (2004). Spatially balanced
#'   sampling of natural resources. *Journal of the American Statistical
#'   Association*, 99(465), 262–278.
#'
#'   Grafström, A., Lundström, N. L. P. and Schelin, L. (2012). Spatially
#'   balanced sampling through the pivotal method. *Biometrics*, 68(2),
#'   514–520.
#' @family spreading data
#' @md
#' @export
#' @examples
#' set.seed(3)
#' # Two lakes as polygons: about 200 points, a spread sample of 10.
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   square <- function(x0, y0, a) {
#'     sf::st_polygon(list(cbind(x0 + c(0, a, a, 0, 0), y0 + c(0, 0, a, a, 0))))
#'   }
#'   lakes <- sf::st_sf(name = c("north", "south"),
#'                      geometry = sf::st_sfc(square(0, 600, 400), square(300, 0, 500),
#'                                            crs = 3006))
#'   pts <- as_frame(lakes, n_points = 200, type = "hexagonal")
#'   table(pts$name)
#'   s <- lpm2(rep(10 / nrow(pts), nrow(pts)), pts)
#' }
as_frame <- function(x, ...) {
  UseMethod("as_frame")
}

#' @rdname as_frame
#' @export
as_frame.default <- function(x, ...) {
  if (is.data.frame(x) || is.matrix(x) || is.numeric(x)) return(x)
  stop_input(sprintf(paste0("`x` must be a terra SpatRaster, an sf layer, a data frame or a ",
                      "matrix, not %s"), describe_type(x)), call. = FALSE, arg = "x")
}

#' @export
`[.marlune_frame` <- function(x, ...) {
  coords <- attr(x, "coords")
  crs <- attr(x, "crs")
  longlat <- attr(x, "longlat")
  out <- NextMethod()
  # Rows of a frame stay a frame; a choice of columns is plain data, so that
  # `frame[c("x", "y", "ndvi")]` spreads over the three columns.
  if (is.data.frame(out) && identical(names(out), names(x))) {
    attr(out, "coords") <- coords
    attr(out, "crs") <- crs
    attr(out, "longlat") <- longlat
  } else if (is.data.frame(out)) {
    class(out) <- setdiff(class(out), "marlune_frame")
  }
  out
}

# The coordinates of a frame as a matrix, or NULL when it has none: an sf
# layer of points, an as_frame() raster frame.
frame_coordinates <- function(data) {
  if (inherits(data, "marlune_frame") && !is.null(attr(data, "coords"))) {
    return(spread_coordinates(data))
  }
  if (inherits(data, "sf")) {
    kinds <- as.character(sf::st_geometry_type(data, by_geometry = TRUE))
    if (all(kinds == "POINT")) return(spread_coordinates(data))
  }
  NULL
}

check_no_dots <- function(...) {
  if (...length() > 0L) {
    given <- names(list(...))
    what <- if (is.null(given) || given[1L] == "") "an unnamed argument" else
      sprintf("`%s`", given[1L])
    stop_input(sprintf("as_frame() does not use %s for this kind of `x`", what), call. = FALSE,
               arg = NULL)
  }
}
