test_that("as_frame() refuses what it cannot grid and passes points through", {
  skip_if_not_installed("sf")
  poly <- sf::st_sf(id = 1, geometry = sf::st_sfc(square(0, 0, 10), crs = 3006))
  pts <- sf::st_sf(id = 1:3, geometry = sf::st_sfc(lapply(1:3, function(i) sf::st_point(c(i, i))),
                                                   crs = 3006))
  expect_identical(as_frame(pts), pts)
  m <- matrix(runif(6), 3)
  expect_identical(as_frame(m), m)
  mixed <- rbind(poly, sf::st_sf(id = 2, geometry = sf::st_sfc(sf::st_linestring(
    cbind(0:1, 0:1)), crs = 3006)))
  lonlat <- sf::st_set_crs(sf::st_sf(id = 1, geometry = sf::st_sfc(square(10, 50, 1))), 4326)
  cases <- list(
    list(quote(as_frame(poly)), "give one of `spacing` and `n_points`"),
    list(quote(as_frame(poly, spacing = 1, n_points = 5)), "give one of `spacing` and `n_points`"),
    list(quote(as_frame(poly, spacing = -1)), "`spacing` must be a positive number, not -1"),
    list(quote(as_frame(poly, n_points = 0)), "`n_points` must be at least 1, not 0"),
    list(quote(as_frame(mixed, spacing = 1)),
         "`x` must have polygons only or lines only (or points): feature 2 is a LINESTRING"),
    list(quote(as_frame(mixed[2, ], spacing = 1, type = "hexagonal")),
         "`type` must be \"regular\" for lines: points come at equal distances along them"),
    list(quote(as_frame(poly, spacing = 1, type = "square")),
         "`type` must be one of \"regular\", \"hexagonal\", not \"square\""),
    list(quote(as_frame(cbind(poly, area = 1), spacing = 1)),
         "`x` already has a column `area`, which the frame adds: rename it first"),
    list(quote(as_frame("lakes")),
         "`x` must be a terra SpatRaster, an sf layer, a data frame or a matrix, not a character vector")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
  # A unique partial name is completed, as match.arg() does.
  set.seed(4)
  hex <- as_frame(poly, spacing = 1, type = "hex")
  set.seed(4)
  expect_identical(hex, as_frame(poly, spacing = 1, type = "hexagonal"))
  expect_match(error_text(as_frame(lonlat, spacing = 0.1)), "geographic (longitude/latitude)",
               fixed = TRUE)
  # The designs point polygons to as_frame().
  expect_match(error_text(lpm2(1, poly)), "`as_frame()` puts a grid of points in polygons",
               fixed = TRUE)
})
