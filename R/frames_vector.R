# Frames from sf polygons and lines: the points of a grid with a random
# offset inside the polygons, or at equal distances along the lines.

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
