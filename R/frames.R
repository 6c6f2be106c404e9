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

#' Nearest unsampled units as replacement sites
#'
#' @description
#' For each sampled unit, its `k` nearest units that are not in the sample,
#' nearest first: the replacement sites to visit when a sampled site cannot
#' be (no access, no water, permission refused), as spsurvey's "nearest
#' neighbour" replacements. Distances are Euclidean over the columns of `x`;
#' equal distances are ordered by unit number, so the list never depends on
#' the search. Two sampled units can share a replacement. Coordinates of any
#' magnitude are taken (near the largest double or near 0, where squares
#' would overflow or underflow): they are divided by one power of two first,
#' which changes no distance's rank, and the distances are given in the
#' units of `x`.
#'
#' The alternative that keeps the spread is an over-sample: [hlpm2()] with
#' `sizes = c(n, 1, 1, 1)` draws `n + 3` spread units and numbers the
#' replacements in the order to use them (see [marlune_recipes]). Nearest
#' replacements keep each site's neighbourhood instead, at the cost of
#' inclusion probabilities that are no longer those of the design.
#'
#' Cost: a k-d tree over the unsampled units and one k-nearest search per
#' sampled unit; about a quarter of a second for N = 10^6, n = 1000, k = 3.
#'
#' @param sample The sample: unit numbers, a 0/1 indicator with one value per
#'   unit, or an [hlpm2()] data frame (all its units count as sampled).
#' @param x The spreading data, one row per unit, as the designs take it (a
#'   matrix, a data frame of numeric columns, an `sf` point layer, an
#'   [as_frame()] result); every row must be finite.
#' @param k How many replacements per sampled unit, a whole number from 1 to
#'   the number of unsampled units.
#' @return A data frame with one row per sampled unit and rank: `unit` (the
#'   sampled unit), `replacement` (an unsampled unit), `rank` (1 the
#'   nearest) and `distance`, sampled units in the order of `sample`.
#' @references Stevens, D. L. and Olsen, A. R. (2004). Spatially balanced
#'   sampling of natural resources. *Journal of the American Statistical
#'   Association*, 99(465), 262–278.
#' @family survey bridge
#' @md
#' @export
#' @examples
#' set.seed(4)
#' xy <- cbind(runif(500), runif(500))
#' s <- lpm2(rep(0.02, 500), xy)
#' head(near_replacements(s, xy, k = 2))
near_replacements <- function(sample, x, k = 1) {
  x <- as_spread_matrix(x)
  n_units <- nrow(x)
  units <- as_sample_units(sample, n_units)
  k <- as_count(k, "k", min = 1)
  if (k > n_units - length(units)) {
    stop_input(sprintf("`k` must be at most the number of unsampled units (%d), not %d",
                 n_units - length(units), k), call. = FALSE, arg = "k")
  }
  bad <- first_true(rowSums(!is.finite(x)) > 0)
  if (!is.na(bad)) {
    stop_input(sprintf("`x` must be finite: unit %d is not", bad), call. = FALSE, arg = "x")
  }
  # Squared distances of coordinates near the largest double overflow, and
  # of tiny ones underflow: all columns are then divided by one power of two
  # (exact, and the same for every column so that no distance changes its
  # rank), and the distances multiplied back.
  unit <- distance_scale(x)
  found <- .Call(call_nearest_unsampled, units, if (unit == 1) x else x / unit, k)
  m <- length(units) * k
  data.frame(unit = rep(units, each = k), replacement = as.integer(found[seq_len(m)]),
             rank = rep(seq_len(k), length(units)), distance = found[m + seq_len(m)] * unit)
}

#' @rdname as_frame
#' @export
as_frame.default <- function(x, ...) {
  if (is.data.frame(x) || is.matrix(x) || is.numeric(x)) return(x)
  stop_input(sprintf(paste0("`x` must be a terra SpatRaster, an sf layer, a data frame or a ",
                      "matrix, not %s"), describe_type(x)), call. = FALSE, arg = "x")
}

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

#' @rdname as_frame
#' @export
as_frame.sfc <- function(x, ..., spacing = NULL, n_points = NULL,
                         type = c("regular", "hexagonal"), max_points = 1e7) {
  if (all(as.character(sf::st_geometry_type(x, by_geometry = TRUE)) == "POINT")) return(x)
  as_frame.sf(sf::st_sf(geometry = x), ..., spacing = spacing, n_points = n_points, type = type,
              max_points = max_points)
}

#' @rdname as_frame
#' @export
as_frame.sf <- function(x, ..., spacing = NULL, n_points = NULL,
                        type = c("regular", "hexagonal"), max_points = 1e7) {
  check_no_dots(...)
  geometry <- sf::st_geometry(x)
  kinds <- as.character(sf::st_geometry_type(geometry, by_geometry = TRUE))
  if (all(kinds == "POINT")) return(x)
  area <- kinds %in% c("POLYGON", "MULTIPOLYGON")
  line <- kinds %in% c("LINESTRING", "MULTILINESTRING")
  if (!all(area) && !all(line)) {
    bad <- if (any(area)) which(!area)[1L] else which(!line)[1L]
    stop_input(sprintf(paste0("`x` must have polygons only or lines only (or points): feature %d is a ",
                        "%s"), bad, kinds[bad]), call. = FALSE, arg = "x")
  }
  if (isTRUE(sf::st_is_longlat(geometry))) {
    stop_input(paste0("`x` has geographic (longitude/latitude) coordinates: a grid spacing in degrees ",
                "is no area or length. Project it first, e.g. with `sf::st_transform()`"),
         call. = FALSE, arg = "x")
  }
  attrs <- sf::st_drop_geometry(x)
  clash <- intersect(names(attrs), c("feature", if (all(area)) "area" else "length"))
  if (length(clash) > 0L) {
    stop_input(sprintf("`x` already has a column `%s`, which the frame adds: rename it first",
                 clash[1L]), call. = FALSE, arg = "x")
  }
  max_points <- as_number(max_points, "max_points")
  if (!(max_points >= 1)) {
    stop_input(sprintf("`max_points` must be at least 1, not %s", format_number(max_points)),
               call. = FALSE, arg = "max_points")
  }
  # Empty features get no points; invalid polygons are made valid first.
  empty <- sf::st_is_empty(geometry)
  if (any(empty) && !all(empty)) {
    warning(sprintf("%s of `x` %s empty: %s no points", feature_list(which(empty)),
                    if (sum(empty) == 1L) "is" else "are",
                    if (sum(empty) == 1L) "it gets" else "they get"), call. = FALSE)
  }
  if (all(area) && !all(empty)) geometry <- valid_polygons(geometry, empty)
  size <- if (all(area)) sum(as.numeric(sf::st_area(geometry))) else
    sum(as.numeric(sf::st_length(geometry)))
  if (!(size > 0)) {
    stop_input(sprintf("`x` has no %s to place points in", if (all(area)) "area" else "length"),
         call. = FALSE, arg = "x")
  }
  type <- match_choice(type, c("regular", "hexagonal"), "type")
  if (all(line) && type != "regular") {
    stop_input("`type` must be \"regular\" for lines: points come at equal distances along them",
         call. = FALSE, arg = "type")
  }
  cell_area <- if (type == "hexagonal") sqrt(3) / 2 else 1
  if (is.null(spacing) == is.null(n_points)) {
    stop_input("give one of `spacing` and `n_points`", call. = FALSE, arg = NULL)
  }
  if (is.null(spacing)) {
    n_points <- as_count(n_points, "n_points", min = 1)
    spacing <- if (all(area)) sqrt(size / (n_points * cell_area)) else size / n_points
  } else {
    spacing <- as_number(spacing, "spacing")
    if (!(spacing > 0) || !is.finite(spacing)) {
      stop_input(sprintf("`spacing` must be a positive number, not %s", format_number(spacing)),
           call. = FALSE, arg = "spacing")
    }
  }
  # How many points the spacing makes, before any is made: the expected
  # count (area or length over what a point stands for).
  expected <- if (all(area)) size / (spacing^2 * cell_area) else size / spacing
  if (expected > max_points) {
    asked <- if (is.null(n_points)) sprintf("`spacing` = %s", format_number(spacing)) else
      sprintf("`n_points` = %s", format_number(n_points))
    stop_input(sprintf(paste0(
      "%s would make about %s points, about %s as a frame: more than `max_points` (%s). ",
      "Give a larger spacing (fewer points), or raise `max_points` if the memory is there"),
      asked, format(round(expected), big.mark = ",", scientific = FALSE, trim = TRUE),
      format_bytes(expected * frame_bytes_per_point(attrs)), format_number(max_points)),
      call. = FALSE, arg = if (is.null(n_points)) "spacing" else "n_points")
  }
  pts <- if (all(area)) polygon_grid(geometry, spacing, type, max_points) else
    line_points(geometry, spacing)
  if (length(pts$feature) == 0L) {
    warning(sprintf(paste0(
      "`x` gets no points at a spacing of %s: the grid misses all its features (about %s ",
      "points were expected); the frame has no rows"), format_number(spacing),
      format(signif(expected, 3))), call. = FALSE)
  }
  # The features' attributes, one row per point, column by column (the rows
  # of a data frame would be named and made unique first).
  out <- c(list(feature = pts$feature), lapply(attrs, function(col) col[pts$feature]))
  out <- structure(out, class = "data.frame", row.names = c(NA_integer_, -length(pts$feature)))
  if (all(area)) out$area <- rep(spacing^2 * cell_area, nrow(out)) else
    out$length <- rep(spacing, nrow(out))
  out$..grid_x <- pts$x
  out$..grid_y <- pts$y
  # sf warns of the bounding box of no points.
  make <- if (nrow(out) == 0L) suppressWarnings else identity
  out <- make(sf::st_as_sf(out, coords = c("..grid_x", "..grid_y"), crs = sf::st_crs(geometry)))
  attr(out, "spacing") <- spacing
  attr(out, "offset") <- pts$offset
  out
}

#' Print, summarise and plot a sampled frame
#'
#' @description
#' [sampled_frame()] returns the sampled rows with the class
#' `marlune_sample`, which remembers the frame they were drawn from. These
#' methods show it:
#'
#' - `print()` says how many units of how many were drawn, then prints the
#'   rows;
#' - `summary()` gives the sample sizes by stratum and group, the sum of the
#'   weights against the population size (overall and by stratum), and the
#'   spatial balance (the Voronoi measure of [spatial_balance()]) where the
#'   frame has coordinates (an `sf` point layer or an [as_frame()] result);
#' - `plot()` draws the frame in grey and the sample on top, with legacy
#'   units (probability 1) and replacements (groups after the first of an
#'   [hlpm2()] sample, or the units of a [near_replacements()] table) marked
#'   by their shapes. Each replacement is numbered in its order of use: its
#'   group after the first for an over-sample (`sizes = c(n, 1, 1, 1)` gives
#'   1, 2, 3), its rank (1 the nearest) in a [near_replacements()] table, its
#'   position among plain unit numbers. A sample drawn within strata (given
#'   to [sampled_frame()] as `strata`) shows each stratum in a colour of its
#'   own, named in the legend (up to 12 strata).
#'
#' @param x,object What [sampled_frame()] returned.
#' @param replacements For `plot()`: optional replacements to mark, a
#'   [near_replacements()] data frame or unit numbers of the frame.
#' @param max_frame For `plot()`: at most this many frame units are drawn in
#'   grey (every k-th unit when the frame is larger; nothing is drawn at
#'   random).
#' @param ... Passed on to the data frame's print method, or to
#'   [graphics::plot()].
#' @return `print()` and `plot()` return `x` invisibly; `summary()` returns
#'   an object of class `summary.marlune_sample` (a list with `n`, `N`,
#'   `sizes`, `weights` and `balance`), which prints itself.
#' @references Grafström, A. and Lundström, N. L. P. (2013). Why well spread
#'   probability samples are balanced. *Open Journal of Statistics*, 3(1),
#'   36–41.
#' @family survey bridge
#' @md
#' @name marlune_sample
#' @examples
#' set.seed(8)
#' plots <- data.frame(east = runif(300, 0, 1000), north = runif(300, 0, 1000),
#'                     region = rep(c("a", "b", "c"), each = 100))
#' prob <- inclusion_probabilities(rep(1, 300), c(a = 5, b = 5, c = 5),
#'                                 strata = plots$region, certain = c(1, 150))
#' s <- lpm2(prob, plots[c("east", "north")], strata = plots$region)
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
#'   field <- sampled_frame(layer, s, prob, strata = layer$region)
#'   field
#'   summary(field)
#'   plot(field, replacements = near_replacements(s, layer))
#' }
NULL

#' @rdname marlune_sample
#' @export
print.marlune_sample <- function(x, ...) {
  info <- attr(x, "marlune_sample")
  cat(sprintf("A sample of %d units from a frame of %d", nrow(x), length(info$prob)))
  if (!is.null(info$strata)) cat(sprintf(" in %d strata", nlevels(info$strata)))
  if ("group" %in% names(x)) cat(sprintf(", %d groups", length(unique(x$group))))
  cat("\n")
  print(strip_sample_class(x), ...)
  invisible(x)
}

#' @rdname marlune_sample
#' @export
summary.marlune_sample <- function(object, ...) {
  info <- attr(object, "marlune_sample")
  strata <- if (is.null(info$strata)) factor(rep("all", length(info$prob))) else info$strata
  units <- object$unit
  group <- if ("group" %in% names(object)) object$group else rep(1L, length(units))
  sizes <- table(stratum = strata[units], group = factor(group))
  weights <- data.frame(stratum = levels(strata),
                        units = as.vector(table(strata)),
                        weights = as.vector(tapply(object$weight, strata[units], sum,
                                                   default = 0)))
  if (nlevels(strata) > 1L) {
    weights <- rbind(weights, data.frame(stratum = "all", units = length(info$prob),
                                         weights = sum(object$weight)))
  }
  coords <- frame_coordinates(info$frame)
  balance <- if (is.null(coords)) NA_real_ else
    spatial_balance(units, info$prob, coords)
  structure(list(n = length(units), N = length(info$prob), sizes = sizes, weights = weights,
                 balance = balance, legacy = sum(object$prob >= 1)),
            class = "summary.marlune_sample")
}

#' @rdname marlune_sample
#' @export
print.summary.marlune_sample <- function(x, ...) {
  cat(sprintf("A sample of %d units from a frame of %d (%d of them with probability 1)\n\n",
              x$n, x$N, x$legacy))
  cat("Sample sizes by stratum and group:\n")
  print(x$sizes)
  cat("\nSum of the weights against the number of units:\n")
  print(x$weights, row.names = FALSE)
  if (is.na(x$balance)) {
    cat("\nSpatial balance: the frame has no coordinates\n")
  } else {
    cat(sprintf("\nSpatial balance (Voronoi; 0 is perfect): %s\n", format(x$balance, digits = 3)))
  }
  invisible(x)
}

#' @rdname marlune_sample
#' @export
plot.marlune_sample <- function(x, replacements = NULL, max_frame = 1e5, ...) {
  info <- attr(x, "marlune_sample")
  coords <- frame_coordinates(info$frame)
  if (is.null(coords)) {
    stop_input("`x` comes from a frame without coordinates (an sf point layer or an as_frame() result)",
         call. = FALSE, arg = "x")
  }
  if (ncol(coords) < 2L) coords <- cbind(coords, 0)
  N <- nrow(coords)
  step <- max(1L, ceiling(N / max_frame))
  shown <- seq(1L, N, by = step)
  graphics::plot(coords[shown, 1], coords[shown, 2], pch = 20, cex = 0.3, col = "grey75",
                 asp = 1, xlab = colnames(coords)[1], ylab = colnames(coords)[2], ...)
  marks <- sample_plot_marks(x, replacements, N)
  graphics::points(coords[marks$unit, 1], coords[marks$unit, 2], pch = marks$pch,
                   col = marks$col, cex = 0.9)
  numbered <- !is.na(marks$label)
  if (any(numbered)) {
    graphics::text(coords[marks$unit[numbered], 1], coords[marks$unit[numbered], 2],
                   labels = marks$label[numbered], col = marks$col[numbered], pos = 3,
                   offset = 0.35, cex = 0.7)
  }
  key <- attr(marks, "legend")
  graphics::legend("topright", legend = key$text, pch = key$pch, col = key$col, bg = "white")
  invisible(x)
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

# Twelve colours that stay apart on a white map (ColorBrewer's Dark2, then
# the darker half of Paired), for the strata of plot.marlune_sample().
stratum_palette <- c("#1B9E77", "#D95F02", "#7570B3", "#E7298A", "#66A61E", "#E6AB02",
                     "#A6761D", "#666666", "#1F78B4", "#33A02C", "#E31A1C", "#FF7F00")

# What plot.marlune_sample() draws over the frame, one row per point in
# drawing order: the replacements given as `replacements`, then the sample,
# its legacy units (probability 1) and an over-sample's replacements (groups
# after the first). Shapes tell these roles apart; with more than one
# stratum, colours tell the strata apart (12 colours, then again from the
# first; the legend names up to 12 strata).
# Replacements carry their order of use: the group after the first for an
# hlpm2() over-sample, the rank (1 nearest) for a near_replacements() table,
# the position for plain unit numbers. The legend is attribute "legend".
sample_plot_marks <- function(x, replacements, N) {
  info <- attr(x, "marlune_sample")
  units <- x$unit
  role <- rep("sample", length(units))
  label <- rep(NA_integer_, length(units))
  if ("group" %in% names(x)) {
    later <- x$group > 1L
    role[later] <- "replacement"
    label[later] <- as.integer(x$group[later]) - 1L
  }
  role[x$prob >= 1] <- "legacy"
  label[role != "replacement"] <- NA_integer_
  order_of_use <- order(match(role, c("sample", "legacy", "replacement")))
  units <- units[order_of_use]
  role <- role[order_of_use]
  label <- label[order_of_use]

  extra <- if (is.data.frame(replacements)) replacements$replacement else replacements
  if (!is.null(extra)) {
    extra_units <- as_sample_units(unique(extra), N, "replacements")
    rank <- if (is.data.frame(replacements)) replacements$rank else NULL
    extra_label <- if (!is.null(rank)) {
      vapply(extra_units, function(u) as.integer(min(rank[extra == u])), integer(1))
    } else {
      match(extra_units, unique(extra))
    }
    units <- c(extra_units, units)
    role <- c(rep("replacement", length(extra_units)), role)
    label <- c(extra_label, label)
  }

  shape <- c(sample = 19, legacy = 17, replacement = 1)
  colour <- c(sample = "black", legacy = "firebrick", replacement = "steelblue")
  strata <- info$strata
  by_stratum <- !is.null(strata) && nlevels(strata) > 1L
  used <- names(shape)[c(TRUE, any(role == "legacy"), any(role == "replacement"))]
  if (by_stratum) {
    palette <- rep_len(stratum_palette, nlevels(strata))
    col <- palette[as.integer(strata[units])]
    key <- list(text = used, pch = unname(shape[used]), col = rep("black", length(used)))
    if (nlevels(strata) <= 12L) {
      key <- list(text = c(key$text, levels(strata)),
                  pch = c(key$pch, rep(15, nlevels(strata))), col = c(key$col, palette))
    }
  } else {
    col <- unname(colour[role])
    key <- list(text = used, pch = unname(shape[used]), col = unname(colour[used]))
  }
  structure(data.frame(unit = as.integer(units), role = role, pch = unname(shape[role]),
                       col = col, label = label),
            legend = key)
}

# The class and what its methods need, added to the rows sampled_frame()
# returns: the frame (a reference, not a copy), all units' probabilities and
# the strata as a factor over all units.
as_marlune_sample <- function(rows, data, prob, strata = NULL) {
  if (!is.null(strata)) {
    strata <- factor(as_strata(strata, length(prob), "strata", "prob"))
  }
  attr(rows, "marlune_sample") <- list(frame = data, prob = prob, strata = strata)
  class(rows) <- c("marlune_sample", class(rows))
  rows
}

strip_sample_class <- function(x) {
  attr(x, "marlune_sample") <- NULL
  class(x) <- setdiff(class(x), "marlune_sample")
  x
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

# 1 for coordinates whose squared differences and their sums are normal
# doubles (largest absolute value within 2^-200 to 2^200), else the power of
# two that brings the largest to [1, 2). Values more than 2^1022 below the
# largest then lose bits or become 0: differences that small do not count
# beside the largest anyway, unless all else is equal.
distance_scale <- function(x) {
  top <- if (length(x) == 0L) 0 else max(abs(range(x)))
  if (top == 0 || (top >= 2^-200 && top <= 2^200)) return(1)
  2^floor(log2(top))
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

# "feature 3" or "features 3, 7 and 9" (the first few of many).
feature_list <- function(which) {
  if (length(which) == 1L) return(sprintf("feature %d", which))
  shown <- if (length(which) > 5L) c(which[1:4], sprintf("%d more", length(which) - 4L)) else which
  sprintf("features %s and %s", paste(utils::head(shown, -1L), collapse = ", "),
          utils::tail(shown, 1L))
}

# The polygons, with the invalid ones (self-intersecting rings, say) made
# valid by sf::st_make_valid(), which keeps what they enclose, and a warning
# naming them; a polygon made valid keeps only its polygons.
valid_polygons <- function(geometry, empty) {
  valid <- sf::st_is_valid(geometry)
  bad <- which(!empty & !is.na(valid) & !valid)
  if (length(bad) == 0L) return(geometry)
  reason <- sf::st_is_valid(geometry[bad[1L]], reason = TRUE)
  warning(sprintf(paste0(
    "%s of `x` %s not a valid polygon (%s%s): made valid with `sf::st_make_valid()`, ",
    "the area %s encloses gets the points"), feature_list(bad),
    if (length(bad) == 1L) "is" else "are", reason,
    if (length(bad) > 1L) sprintf(" for feature %d", bad[1L]) else "",
    if (length(bad) == 1L) "it" else "each"), call. = FALSE)
  fixed <- sf::st_make_valid(geometry[bad])
  kinds <- as.character(sf::st_geometry_type(fixed, by_geometry = TRUE))
  for (k in which(!kinds %in% c("POLYGON", "MULTIPOLYGON"))) {
    parts <- sf::st_collection_extract(fixed[k], "POLYGON", warn = FALSE)
    fixed[k] <- if (length(parts) == 0L) sf::st_sfc(sf::st_polygon(), crs = sf::st_crs(fixed)) else
      sf::st_union(parts)
  }
  geometry[bad] <- fixed
  geometry
}

# Bytes per point of a frame made by as_frame.sf(): the sf point itself
# (about 190 bytes as measured in R 4.2 and sf 1.0), its `feature` and
# `area` or `length`, and its attributes (8 bytes for a number or a text
# shared with others).
frame_bytes_per_point <- function(attrs) 190 + 12 + 8 * ncol(attrs)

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

# The points of the grid of spacing d, with one random offset, inside the
# polygons: for each point inside a feature, the point and the feature,
# feature by feature, row by row from the bottom, left to right within a
# row. The rows and columns of each feature's bounding box are scanned in
# the native routine by the crossings of each row with the feature's edges
# (even-odd rule); the few points it finds within rounding of an edge are
# decided here by sf's exact predicate, as a point on the boundary counts as
# inside.
polygon_grid <- function(geometry, d, type, max_points = 1e7) {
  h <- if (type == "hexagonal") d * sqrt(3) / 2 else d
  box <- sf::st_bbox(geometry)
  u <- stats::runif(2)
  ox <- box[["xmin"]] + u[1] * d
  oy <- box[["ymin"]] + u[2] * h
  none <- list(x = numeric(0), y = numeric(0), feature = integer(0), offset = c(ox, oy))
  rings <- polygon_rings(geometry)
  if (length(rings$ends) == 0L) return(none)
  # A bound for the routine's memory only: the points were counted above by
  # area, which a grid exceeds by at most about its points along the edges.
  limit <- min(16 * max_points + 1e6, 2^40)
  found <- .Call(call_polygon_grid, rings$xy, rings$ends, rings$features,
                 c(ox, oy, d, h, as.numeric(type == "hexagonal")), limit)
  keep <- found[, 4] == 0
  near <- which(!keep)
  if (length(near) > 0L) {
    cand <- sf::st_as_sf(data.frame(x = found[near, 1], y = found[near, 2]), coords = c("x", "y"),
                         crs = sf::st_crs(geometry))
    hits <- sf::st_intersects(cand, geometry)
    keep[near] <- vapply(seq_along(near), function(k) found[near[k], 3] %in% hits[[k]],
                         logical(1))
  }
  list(x = found[keep, 1], y = found[keep, 2], feature = as.integer(found[keep, 3]),
       offset = c(ox, oy))
}

# The rings of polygons and multipolygons for the grid routine: their
# vertices (x and y) one ring after the other, the end of each ring in
# them, and the feature of each ring.
polygon_rings <- function(geometry) {
  parts <- lapply(geometry, function(g) {
    if (inherits(g, "MULTIPOLYGON")) unlist(g, recursive = FALSE) else unclass(g)
  })
  ring_list <- unlist(parts, recursive = FALSE)
  if (length(ring_list) == 0L) return(list(xy = NULL, ends = integer(0), features = integer(0)))
  if (!all(vapply(ring_list, ncol, 1L) == 2L)) {
    ring_list <- lapply(ring_list, function(m) m[, 1:2, drop = FALSE])
  }
  xy <- do.call(rbind, ring_list)
  storage.mode(xy) <- "double"
  list(xy = xy, ends = as.integer(cumsum(vapply(ring_list, nrow, 1L))),
       features = rep(seq_along(geometry), lengths(parts)))
}

# Points every d along each line, the first at u d from its start (one
# uniform for all lines); the parts of a multi-line follow each other.
line_points <- function(geometry, d) {
  geometry <- sf::st_cast(geometry, "MULTILINESTRING", warn = FALSE)
  co <- sf::st_coordinates(geometry)
  feature <- co[, "L2"]
  part <- co[, "L1"] + max(co[, "L1"]) * (feature - 1)
  r <- seq_len(nrow(co) - 1L)
  r <- r[part[r] == part[r + 1L]]
  x0 <- co[r, "X"]
  y0 <- co[r, "Y"]
  dx <- co[r + 1L, "X"] - x0
  dy <- co[r + 1L, "Y"] - y0
  len <- sqrt(dx^2 + dy^2)
  seg_feature <- feature[r]
  start <- cumsum(c(0, len))[seq_along(len)]
  line_length <- as.vector(tapply(len, factor(seg_feature, levels = seq_along(geometry)), sum,
                                  default = 0))
  line_start <- cumsum(c(0, line_length))[seq_along(line_length)]
  u <- stats::runif(1)
  count <- pmax(0, ceiling(line_length / d - u))
  f <- rep(seq_along(geometry), count)
  k <- sequence(count) - 1
  pos <- line_start[f] + (u + k) * d
  # Within the point's own line, whatever the rounding of the sums.
  first_seg <- match(seq_along(geometry), seg_feature)
  last_seg <- length(seg_feature) + 1L - match(seq_along(geometry), rev(seg_feature))
  seg <- pmin(pmax(findInterval(pos, start), first_seg[f]), last_seg[f])
  t <- (pos - start[seg]) / len[seg]
  t[!is.finite(t)] <- 0
  list(x = x0[seg] + t * dx[seg], y = y0[seg] + t * dy[seg], feature = f, offset = u * d)
}
