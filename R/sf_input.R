#' Standardise spreading variables
#'
#' @description
#' Centres every column of the spreading data `x` and divides it by its
#' standard deviation, so that each variable counts alike in the distances
#' that the spatially balanced designs and the spatial balance measures use.
#'
#' Distances between units are squared Euclidean distances over the columns of
#' `x`. When the columns are in different units (coordinates in metres next to
#' a basal area in m²/ha, or an elevation next to a soil index), the column
#' with the largest spread dominates the distances and the sample is spread in
#' that variable almost alone. Standardise then, before drawing. Do not
#' standardise plain map coordinates (two columns in the same unit): dividing
#' easting and northing by different standard deviations stretches the map
#' and spreads the sample less evenly on the ground.
#'
#' Centring does not change any distance; it only keeps the numbers small.
#' Standard deviations are taken over the finite values of a column; other
#' values (`NA`, `NaN`, `Inf`) are kept where they are. A column whose finite
#' values are all equal (or that has fewer than two of them) carries no spread:
#' it is centred but not divided, so it becomes a column of zeros that adds
#' nothing to any distance, and the number of columns stays that of `x`.
#'
#' @param x The spreading data, one row per unit: a numeric matrix, a data
#'   frame of numeric columns, a numeric vector, or an `sf` / `sfc` object of
#'   POINT geometries (whose coordinates are taken with
#'   [sf::st_coordinates()]), as the spatially balanced designs accept it.
#' @return A double matrix with the rows and column names of `x` (for `sf`
#'   input, the coordinate columns `X`, `Y`, and `Z` when present), with the
#'   attributes `"scaled:center"` and `"scaled:scale"` as [base::scale()]
#'   sets them (a scale of 1 for constant columns).
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514–520.
#' @family spreading data
#' @md
#' @export
#' @examples
#' set.seed(5)
#' plots <- data.frame(
#'   easting = runif(200, 0, 5000),     # metres
#'   basal_area = rgamma(200, 4, 0.2)   # m^2 per hectare
#' )
#' x <- scale_spread(plots)
#' apply(x, 2, sd)
#' s <- lpm2(rep(0.1, 200), x)
#' summary(plots$basal_area[s])
scale_spread <- function(x) {
  x <- as_spread_matrix(x)
  center <- numeric(ncol(x))
  spread <- rep(1, ncol(x))
  for (j in seq_len(ncol(x))) {
    col <- x[, j]
    finite <- col[is.finite(col)]
    if (length(finite) == 0L) next
    # Coordinates near the largest double would overflow the deviations and
    # the standard deviation (and tiny ones underflow them): those are
    # scaled by a power of two first, which changes no result.
    unit <- power_of_two_scale(finite)
    finite <- finite / unit
    mid <- mean(finite)
    s <- if (length(finite) >= 2L) stats::sd(finite) else 0
    center[j] <- mid * unit
    if (s > 0) {
      spread[j] <- s * unit
      x[, j] <- (col / unit - mid) / s
    } else {
      # A column without spread is only centred and keeps the scale 1. Its
      # deviations go back to the column's units by a multiplication: the
      # spread 1 in the units of `finite` (1 / unit) overflows for tiny
      # values, and Inf / Inf would turn an infinite coordinate into NaN.
      x[, j] <- (col / unit - mid) * unit
    }
  }
  names(center) <- names(spread) <- colnames(x)
  attr(x, "scaled:center") <- center
  attr(x, "scaled:scale") <- spread
  x
}

#' Spreading data as a coordinate matrix
#'
#' @description
#' The matrix that the spatially balanced designs, the balance measures and
#' [scale_spread()] spread over: one row per unit, one double column per
#' spreading variable. Every spreading argument `x` goes through this
#' generic, so a package with its own kind of frame makes the designs accept
#' it by adding a method that returns such a matrix (or a data frame of
#' numeric columns).
#'
#' The methods:
#' - a numeric **matrix** (integer or logical too) is returned as a double
#'   matrix, unchanged when it is one (no copy); a numeric **vector** becomes
#'   one column;
#' - a **data frame** of numeric columns becomes the matrix of its columns; a
#'   data frame with one geometry list column is taken as its points;
#' - an **`sf`** or **`sfc`** layer of POINT geometries gives its
#'   coordinates, [sf::st_coordinates()], with the columns `X`, `Y` and `Z`
#'   when present (a measure `M` is not a coordinate); an empty point gives a
#'   row of `NA`. Polygons and lines are refused: make points of them first
#'   with [as_frame()], [sf::st_centroid()] or [sf::st_point_on_surface()].
#'   Longitude/latitude gives a warning, as degrees distort the spread;
#' - a raster frame of [as_frame()] gives its cell centres `x` and `y` (with
#'   the same warning for a raster in longitude/latitude); a choice of its
#'   columns is a plain data frame.
#'
#' Values are not checked for being finite here: the designs check the rows
#' they use.
#'
#' @param x The spreading data, one row per unit.
#' @param arg The name of the argument in messages.
#' @param ... Arguments of other methods.
#' @return A double matrix with one row per unit.
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514–520.
#' @family spreading data
#' @md
#' @export
#' @examples
#' plots <- data.frame(east = c(100, 250, 400), north = c(5, 80, 300))
#' spread_coordinates(plots)
#' spread_coordinates(c(3, 1, 2))
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
#'   spread_coordinates(layer)
#' }
#'
#' # A method for a class of one's own: its designs then take it as `x`.
#' transect <- structure(list(at = c(0, 40, 95)), class = "transect")
#' spread_coordinates.transect <- function(x, arg = "x", ...) cbind(at = x$at)
#' registerS3method("spread_coordinates", "transect", spread_coordinates.transect)
#' lpm2(c(0.5, 0.5, 1), transect)
spread_coordinates <- function(x, ...) {
  UseMethod("spread_coordinates")
}

#' @rdname spread_coordinates
#' @export
spread_coordinates.default <- function(x, arg = "x", ...) {
  as_data_matrix(x, arg)
}

#' @rdname spread_coordinates
#' @export
spread_coordinates.data.frame <- function(x, arg = "x", ...) {
  geometry <- spread_geometry(x, arg)
  if (is.null(geometry)) return(as_data_matrix(x, arg))
  point_coordinates(geometry, arg)
}

#' @rdname spread_coordinates
#' @export
spread_coordinates.sf <- function(x, arg = "x", ...) {
  point_coordinates(spread_geometry(x, arg), arg)
}

#' @rdname spread_coordinates
#' @export
spread_coordinates.sfc <- function(x, arg = "x", ...) {
  point_coordinates(spread_geometry(x, arg), arg)
}

#' @rdname spread_coordinates
#' @export
spread_coordinates.sfg <- function(x, arg = "x", ...) {
  spread_geometry(x, arg)
}

#' @rdname spread_coordinates
#' @export
spread_coordinates.marlune_frame <- function(x, arg = "x", ...) {
  # A raster frame of as_frame(): its cell centres.
  coords <- attr(x, "coords")
  if (is.null(coords) || !all(coords %in% names(x))) return(NextMethod())
  if (isTRUE(attr(x, "longlat"))) warn_longlat(arg)
  m <- matrix(0, nrow(x), length(coords), dimnames = list(NULL, coords))
  for (j in seq_along(coords)) m[, j] <- x[[coords[j]]]
  m
}

# ---- helpers -----------------------------------------------------------------

# The coordinates of POINT geometries as a double matrix (columns X, Y and Z
# when present), after refusing other types and warning of long/lat.
point_coordinates <- function(geometry, arg = "x") {
  # A layer of class sfc_POINT has points only; others are read one by one.
  types <- if (inherits(geometry, "sfc_POINT")) character(0) else
    as.character(sf::st_geometry_type(geometry, by_geometry = TRUE))
  bad <- which(types != "POINT")
  if (length(bad) > 0L) {
    stop_input(sprintf(paste0(
      "`%s` must have POINT geometries: unit %d is a %s. ",
      "Make points of it first: `as_frame()` puts a grid of points in polygons or along ",
      "lines; `sf::st_centroid()` or `sf::st_point_on_surface()` take one point per ",
      "feature"), arg, bad[1L], types[bad[1L]]), call. = FALSE,
               arg = argument_of(arg))
  }
  if (is_longlat(geometry)) warn_longlat(arg)
  coords <- sf::st_coordinates(geometry)
  keep <- colnames(coords) %in% c("X", "Y", "Z")
  coords <- coords[, keep, drop = FALSE]
  storage.mode(coords) <- "double"
  rownames(coords) <- NULL
  coords
}

# Whether a layer's CRS is longitude/latitude, as sf::st_is_longlat() says,
# remembered for the last few CRS seen: asking sf (PROJ) costs milliseconds,
# which a simulation drawing 10^4 samples from one layer pays every time.
# A CRS is known by its WKT text.
is_longlat <- function(geometry) {
  crs <- attr(geometry, "crs")
  wkt <- if (inherits(crs, "crs")) .subset2(crs, "wkt") else NULL
  if (!is.character(wkt) || length(wkt) != 1L || is.na(wkt)) {
    return(isTRUE(sf::st_is_longlat(geometry)))
  }
  seen <- longlat_cache$seen
  for (entry in seen) {
    if (identical(entry$wkt, wkt)) return(entry$longlat)
  }
  longlat <- isTRUE(sf::st_is_longlat(geometry))
  longlat_cache$seen <- c(list(list(wkt = wkt, longlat = longlat)), utils::head(seen, 7L))
  longlat
}

longlat_cache <- new.env(parent = emptyenv())

# The warning for spreading data in longitude/latitude, an sf layer's or a
# raster frame's alike.
warn_longlat <- function(arg) {
  warning(sprintf(paste0(
    "`%s` has geographic (longitude/latitude) coordinates: distances in degrees ",
    "distort the spread (a degree of longitude shrinks towards the poles). ",
    "Project it first to a projected CRS, e.g. with `sf::st_transform()` or ",
    "`terra::project()`"), arg), call. = FALSE)
}

# The geometry of an `sf` / `sfc` object or of a data frame's one geometry
# list column, or NULL when `x` carries no geometry.
spread_geometry <- function(x, arg = "x") {
  if (inherits(x, "sfg")) {
    stop_input(sprintf("`%s` is a single geometry: pass the layer of all units (an sf or sfc object)",
                 arg), call. = FALSE,
               arg = argument_of(arg))
  }
  if (inherits(x, "sfc")) {
    geometry <- x
  } else if (is.data.frame(x)) {
    is_geometry <- vapply(x, function(col) inherits(col, "sfc"), logical(1))
    if (!any(is_geometry)) return(NULL)
    if (inherits(x, "sf")) {
      geometry <- x[[attr(x, "sf_column")]]
    } else if (sum(is_geometry) == 1L) {
      geometry <- x[[which(is_geometry)]]
    } else {
      stop_input(sprintf("`%s` has %d geometry columns (%s): pass one of them, e.g. `%s$%s`",
                   arg, sum(is_geometry), paste(names(x)[is_geometry], collapse = ", "),
                   arg, names(x)[is_geometry][1L]), call. = FALSE,
               arg = argument_of(arg))
    }
  } else {
    return(NULL)
  }
  if (!requireNamespace("sf", quietly = TRUE)) {
    stop_input(sprintf("`%s` is an sf geometry: install the sf package to use it as spreading data",
                 arg), call. = FALSE,
               arg = argument_of(arg))
  }
  geometry
}

# 1, or the power of two near the largest absolute value of `values` when
# that is so large (or small) that squares and sums would overflow (or
# underflow); dividing by a power of two is exact.
power_of_two_scale <- function(values) {
  top <- max(abs(values))
  if (!(top > 2^500 || (top > 0 && top < 2^-500))) return(1)
  2^floor(log2(top))
}
