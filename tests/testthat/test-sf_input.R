spread_coordinates <- function(...) marlune:::spread_coordinates(...)

# Five plots in a projected CRS (metres), with one attribute column.
point_layer <- function(crs = 3006) {
  xy <- data.frame(e = c(100, 250, 400, 900, 620), n = c(5, 80, 300, 120, 60),
                   ba = c(12, 30, 7, 22, 15))
  sf::st_as_sf(xy, coords = c("e", "n"), crs = crs)
}

test_that("point layers in every form give the coordinate matrix st_coordinates gives", {
  skip_if_not_installed("sf")
  layer <- point_layer()
  expected <- unname(sf::st_coordinates(layer))
  forms <- list(
    sf = layer,
    sfc = sf::st_geometry(layer),
    data_frame_with_geometry = data.frame(ba = layer$ba, where = sf::st_geometry(layer)),
    renamed_geometry = sf::st_set_geometry(layer, "plot_centre")
  )
  for (name in names(forms)) {
    x <- spread_coordinates(forms[[name]])
    expect_true(is.matrix(x) && is.double(x), label = name)
    expect_identical(colnames(x), c("X", "Y"), label = name)
    expect_equal(unname(x), expected, label = name)
  }
  # Coordinates in three dimensions keep Z; a measure M is not a coordinate.
  xyz <- sf::st_sfc(sf::st_point(c(1, 2, 3)), sf::st_point(c(4, 5, 6)))
  expect_equal(unname(spread_coordinates(xyz)), rbind(c(1, 2, 3), c(4, 5, 6)))
  xym <- sf::st_sfc(sf::st_point(c(1, 2, 9), dim = "XYM"), sf::st_point(c(4, 5, 9), dim = "XYM"))
  expect_identical(colnames(spread_coordinates(xym)), c("X", "Y"))
  # An empty point keeps its row, as a unit without a position.
  holes <- sf::st_sfc(sf::st_point(c(1, 2)), sf::st_point(), sf::st_point(c(3, 4)))
  expect_equal(unname(spread_coordinates(holes)), rbind(c(1, 2), c(NA, NA), c(3, 4)))
})

test_that("every kind of spreading data gives the same double matrix, a double matrix uncopied", {
  m <- cbind(a = c(1, 2, 4), b = c(3, 4, 0))
  frame <- structure(list(cell = 1:3, x = m[, "a"], y = m[, "b"], ndvi = c(0.1, 0.2, 0.3)),
                     class = c("marlune_frame", "data.frame"), row.names = c(NA, -3L),
                     coords = c("x", "y"))
  inputs <- list(
    matrix = list(m, m),
    integer_matrix = list(matrix(c(1L, 2L, 4L, 3L, 4L, 0L), 3, dimnames = list(NULL, c("a", "b"))), m),
    data_frame = list(data.frame(m), m),
    logical_columns = list(data.frame(a = c(TRUE, FALSE)), cbind(a = c(1, 0))),
    vector = list(c(5, 1, 2), cbind(c(5, 1, 2))),
    integer = list(1:3, cbind(c(1, 2, 3))),
    raster_frame = list(frame, cbind(x = m[, "a"], y = m[, "b"])),
    frame_columns = list(frame[c("x", "y", "ndvi")],
                         cbind(x = m[, "a"], y = m[, "b"], ndvi = c(0.1, 0.2, 0.3)))
  )
  if (requireNamespace("sf", quietly = TRUE)) {
    layer <- sf::st_as_sf(data.frame(m), coords = c("a", "b"))
    inputs$sf <- list(layer, cbind(X = m[, "a"], Y = m[, "b"]))
    inputs$sfc <- list(sf::st_geometry(layer), cbind(X = m[, "a"], Y = m[, "b"]))
  }
  for (name in names(inputs)) {
    expect_identical(spread_coordinates(inputs[[name]][[1]]), inputs[[name]][[2]], label = name)
  }
  # A double matrix is passed on as it is: the designs get the user's copy.
  if (capabilities("profmem")) {
    big <- matrix(runif(2e5), ncol = 2)
    tracemem(big)
    copies <- utils::capture.output(res <- marlune:::as_spread_matrix(big))
    untracemem(big)
    expect_identical(copies, character(0))
  }
  # Input that is no spreading data names its argument.
  expect_error(spread_coordinates(c("a", "b")), "`x` must be a numeric matrix, not a character vector",
               fixed = TRUE)
  expect_error(spread_coordinates(NULL, "coords"), "`coords` must be a numeric matrix, not NULL",
               fixed = TRUE)
  expect_error(spread_coordinates(data.frame(a = 1, b = "z")),
               "`x` must have numeric columns only: column `b` is a character vector", fixed = TRUE)
})

test_that("a method of another package's class makes the designs take it as `x`", {
  transect <- structure(list(at = c(0, 40, 95, 130)), class = "marlune_test_transect")
  registerS3method("spread_coordinates", "marlune_test_transect",
                   function(x, arg = "x", ...) data.frame(at = x$at), envir = asNamespace("marlune"))
  prob <- c(0.5, 0.5, 0.5, 0.5)
  set.seed(8)
  s <- lpm2(prob, transect)
  set.seed(8)
  expect_identical(s, lpm2(prob, cbind(c(0, 40, 95, 130))))
})

test_that("polygons, lines and other geometry types are refused with the way out", {
  skip_if_not_installed("sf")
  layer <- point_layer()
  polygons <- sf::st_buffer(layer, 10)
  expect_error(spread_coordinates(polygons),
               "`x` must have POINT geometries: unit 1 is a POLYGON", fixed = TRUE)
  expect_error(spread_coordinates(polygons), "sf::st_centroid()", fixed = TRUE)
  expect_error(spread_coordinates(polygons), "sf::st_point_on_surface()", fixed = TRUE)
  # The first unit that is not a point is named, in a mixed collection too.
  mixed <- sf::st_sfc(sf::st_point(c(0, 0)), sf::st_point(c(1, 1)),
                      sf::st_linestring(rbind(c(0, 0), c(1, 1))),
                      sf::st_multipoint(rbind(c(0, 0), c(1, 1))))
  expect_error(spread_coordinates(mixed, "coords"),
               "`coords` must have POINT geometries: unit 3 is a LINESTRING", fixed = TRUE)
  # The centroids the message suggests are accepted.
  centres <- suppressWarnings(sf::st_centroid(polygons))
  expect_equal(unname(spread_coordinates(centres)), unname(sf::st_coordinates(layer)))
})

test_that("geographic coordinates warn that degrees distort the spread", {
  skip_if_not_installed("sf")
  longlat <- sf::st_transform(point_layer(), 4326)
  expect_warning(x <- spread_coordinates(longlat), "geographic (longitude/latitude)", fixed = TRUE)
  expect_warning(spread_coordinates(longlat), "projected CRS", fixed = TRUE)
  # The coordinates are still returned, in degrees.
  expect_equal(unname(x), unname(sf::st_coordinates(longlat)))
  # Projected coordinates and layers without a CRS do not warn.
  expect_no_warning(spread_coordinates(point_layer()))
  expect_no_warning(spread_coordinates(sf::st_set_crs(point_layer(), NA)))
})

test_that("the longitude/latitude test remembered per CRS answers as sf does, CRS after CRS", {
  # Guards against a remembered answer given to another CRS (the test of each layer costs sf milliseconds).
  skip_if_not_installed("sf")
  codes <- c(4326, 3006, 4258, 32633, 4269, 3857, 4674, 2154, 4326, 27700, 3006, 4230, 4326)
  for (round in 1:2) {
    for (code in codes) {
      layer <- sf::st_transform(point_layer(), code)
      warned <- tryCatch({
        spread_coordinates(layer)
        FALSE
      }, warning = function(w) grepl("geographic (longitude/latitude)", conditionMessage(w),
                                     fixed = TRUE))
      expect_identical(warned, isTRUE(sf::st_is_longlat(layer)), info = paste(round, code))
    }
  }
  expect_no_warning(spread_coordinates(sf::st_set_crs(point_layer(), NA)))
})

test_that("a raster frame in longitude/latitude warns as the same points as an sf layer do", {
  # Guards against a raster frame in degrees spread over without the warning the sf layer gives.
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 4, ncols = 5, xmin = 10, xmax = 15, ymin = 55, ymax = 59,
                   crs = "EPSG:4326")
  terra::values(r) <- seq_len(20)
  f <- as_frame(r)
  layer <- sf::st_as_sf(as.data.frame(f), coords = c("x", "y"), crs = 4326)
  layer_warning <- tryCatch(spread_coordinates(layer), warning = conditionMessage)
  expect_match(layer_warning, "geographic (longitude/latitude)", fixed = TRUE)
  expect_identical(tryCatch(spread_coordinates(f), warning = conditionMessage), layer_warning)
  # Rows of the frame keep the warning; a design warns once with it.
  expect_identical(tryCatch(spread_coordinates(f[1:3, ]), warning = conditionMessage), layer_warning)
  set.seed(1)
  expect_warning(s <- lpm2(rep(0.2, 20), f), "geographic (longitude/latitude)", fixed = TRUE)
  expect_length(s, 4L)
  # A projected raster does not warn.
  terra::crs(r) <- "EPSG:3006"
  expect_no_warning(spread_coordinates(as_frame(r)))
})

test_that("a data frame with two geometry columns is refused as ambiguous", {
  skip_if_not_installed("sf")
  layer <- point_layer()
  two <- data.frame(id = 1:5)
  two$a <- sf::st_geometry(layer)
  two$b <- sf::st_geometry(layer)
  expect_error(spread_coordinates(two), "`x` has 2 geometry columns (a, b)", fixed = TRUE)
  # A single point (a numeric vector underneath) is not a layer of units.
  expect_error(spread_coordinates(sf::st_point(c(1, 2))), "`x` is a single geometry", fixed = TRUE)
})

test_that("a design given a point layer draws what it draws from st_coordinates", {
  skip_if_not_installed("sf")
  layer <- point_layer()
  prob <- c(0.4, 0.4, 0.4, 0.4, 0.4)
  coords <- sf::st_coordinates(layer)
  designs <- list(
    lpm2 = function(x) lpm2(prob, x), lpm1 = function(x) lpm1(prob, x),
    lpm1s = function(x) lpm1s(prob, x), scps = function(x) scps(prob, x),
    lcps = function(x) lcps(prob, x),
    hlpm2 = function(x) hlpm2(prob, x, sizes = c(1, 1)),
    stratified = function(x) lpm2(c(0.5, 0.5, 0.4, 0.3, 0.3), x, strata = c(1, 1, 2, 2, 2))
  )
  for (name in names(designs)) {
    for (seed in 1:3) {
      set.seed(seed)
      by_layer <- designs[[name]](layer)
      after <- runif(1)
      set.seed(seed)
      expect_identical(by_layer, designs[[name]](coords), label = name)
      expect_identical(runif(1), after, label = name)
    }
  }
  # A polygon layer is refused by the designs with the way out.
  expect_error(lpm2(prob, sf::st_buffer(layer, 10)), "sf::st_centroid()", fixed = TRUE)
})

test_that("scale_spread gives every column mean 0 and standard deviation 1", {
  withr::local_seed(3)
  x <- data.frame(east = runif(50, 0, 5000), basal_area = rgamma(50, 4, 0.2))
  z <- scale_spread(x)
  expect_equal(unname(colMeans(z)), c(0, 0))
  expect_equal(unname(apply(z, 2, sd)), c(1, 1))
  # The same numbers as base scale() for columns that vary.
  expect_equal(z, scale(as.matrix(x)))
  expect_identical(colnames(z), c("east", "basal_area"))
  # Vectors and integer matrices are accepted as one column / as numbers.
  expect_equal(c(scale_spread(c(1, 2, 3))), c(-1, 0, 1))
  expect_equal(scale_spread(matrix(1:6, 3)), scale(matrix(as.double(1:6), 3)))
})

test_that("scale_spread keeps constant columns as zeros and non-finite values in place", {
  x <- cbind(a = c(1, 2, 3, NA), b = c(7, 7, 7, 7), c = c(0, Inf, 2, 4))
  z <- scale_spread(x)
  expect_identical(dim(z), dim(x))
  expect_equal(z[, "a"], c(-1, 0, 1, NA))
  expect_equal(z[, "b"], c(0, 0, 0, 0))
  expect_identical(attr(z, "scaled:scale")[["b"]], 1)
  # Standard deviations come from the finite values only.
  expect_equal(z[, "c"], c(-1, Inf, 0, 1))
  # One unit has no spread.
  expect_equal(c(scale_spread(c(a = 5))), 0)
  expect_error(scale_spread(data.frame(a = 1:3, b = letters[1:3])),
               "`x` must have numeric columns only: column `b` is a character vector", fixed = TRUE)
})

test_that("scale_spread standardises coordinates near the largest double", {
  # Regression: the deviations and the standard deviation overflowed, and
  # every value came out 0.
  z <- scale_spread(cbind(a = c(-1e308, 1e308, -1e308, 1e308), b = c(1, 2, 3, 4) * 1e-310))
  expect_equal(z[, "a"], c(-1, 1, -1, 1) * sqrt(3) / 2)
  expect_equal(z[, "b"], c(-3, -1, 1, 3) / sqrt(20 / 3))
  expect_equal(attr(z, "scaled:scale")[["a"]], 2 * (1e308 / sqrt(3)))
  # Scaling is exact: the same numbers as coordinates of ordinary size.
  x <- cbind(runif(20), runif(20))
  expect_identical(c(scale_spread(x * 2^900)), c(scale_spread(x)))
})

test_that("scale_spread gives a constant column of tiny values the scale 1", {
  # Regression: the spread 1 / unit of a column without spread overflowed for
  # tiny values (scale Inf) and turned an infinite coordinate into NaN.
  cases <- list(
    list(x = 1e-310, column = 0),
    list(x = c(5e-324, 5e-324), column = c(0, 0)),
    list(x = c(1e-310, 1e-310, Inf, NA, -Inf), column = c(0, 0, Inf, NA, -Inf)),
    list(x = c(3e300, 3e300), column = c(0, 0)),
    list(x = c(7, Inf), column = c(0, Inf))
  )
  for (case in cases) {
    z <- scale_spread(case$x)
    expect_identical(attr(z, "scaled:scale"), 1, info = format(case$x))
    expect_identical(c(z), case$column, info = format(case$x))
    expect_identical(attr(z, "scaled:center"), case$x[1], info = format(case$x))
  }
})

test_that("scale_spread takes a point layer's coordinates", {
  skip_if_not_installed("sf")
  layer <- point_layer()
  expect_equal(scale_spread(layer), scale(sf::st_coordinates(layer)), ignore_attr = TRUE)
  expect_identical(colnames(scale_spread(layer)), c("X", "Y"))
})
