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

square <- function(x0, y0, a) {
  sf::st_polygon(list(cbind(x0 + c(0, a, a, 0, 0), y0 + c(0, 0, a, a, 0))))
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

test_that("grid points lie inside their polygons, one area each, from two uniforms", {
  skip_if_not_installed("sf")
  lakes <- sf::st_sf(name = c("north", "south", "east"),
                     depth = c(4, 9, 2),
                     geometry = sf::st_sfc(square(0, 600, 400), square(300, 0, 500),
                                           square(900, 100, 150), crs = 3006))
  for (type in c("regular", "hexagonal")) {
    set.seed(11)
    f <- as_frame(lakes, spacing = 20, type = type)
    after <- .Random.seed
    set.seed(11)
    u <- runif(2)
    expect_identical(.Random.seed, after, info = type)
    expect_s3_class(f, "sf")
    expect_identical(names(f), c("feature", "name", "depth", "area", "geometry"))
    expect_true(all(as.character(sf::st_geometry_type(f)) == "POINT"))
    # Each point inside its own feature, with that feature's attributes.
    inside <- sf::st_intersects(f, lakes)
    expect_true(all(mapply(function(hit, own) own %in% hit, inside, f$feature)), info = type)
    expect_identical(f$name, lakes$name[f$feature])
    cell <- if (type == "hexagonal") 400 * sqrt(3) / 2 else 400
    expect_equal(f$area, rep(cell, nrow(f)))
    # The expected count is area / cell; a grid misses it by at most its perimeter.
    counts <- as.vector(table(factor(f$feature, levels = 1:3)))
    expect_true(all(abs(counts * cell - c(400^2, 500^2, 150^2)) <= c(1600, 2000, 600) * 20),
                info = type)
    # The offset: the lattice passes through (xmin + u1 d, ymin + u2 h).
    h <- if (type == "hexagonal") 20 * sqrt(3) / 2 else 20
    expect_equal(attr(f, "offset"), c(0 + u[1] * 20, 0 + u[2] * h))
    xy <- sf::st_coordinates(f)
    row <- round((xy[, 2] - attr(f, "offset")[2]) / h)
    expect_equal((xy[, 2] - attr(f, "offset")[2]) / h, row)
    shift <- if (type == "hexagonal") (row %% 2) / 2 else 0
    col <- (xy[, 1] - attr(f, "offset")[1]) / 20 - shift
    expect_equal(col, round(col))
  }
  # About n_points points; a sample of them is a spatial sample.
  set.seed(2)
  g <- as_frame(lakes, n_points = 500)
  expect_lt(abs(nrow(g) - 500), 40)
  expect_length(lpm2(rep(10 / nrow(g), nrow(g)), g), 10)
  # Overlapping features: a shared point once for each.
  two <- sf::st_sf(id = 1:2, geometry = sf::st_sfc(square(0, 0, 100), square(50, 0, 100),
                                                   crs = 3006))
  set.seed(3)
  o <- as_frame(two, spacing = 10)
  expect_identical(as.vector(table(o$id)), c(100L, 100L))
  expect_identical(sum(duplicated(sf::st_coordinates(o))), 50L)
})

test_that("points along lines are on their lines every spacing, from one uniform", {
  skip_if_not_installed("sf")
  streams <- sf::st_sf(
    name = c("bent", "two parts"),
    geometry = sf::st_sfc(
      sf::st_linestring(cbind(c(0, 100, 100), c(0, 0, 50))),
      sf::st_multilinestring(list(cbind(c(0, 10), c(200, 200)),
                                  cbind(c(50, 50, 50), c(200, 200, 300)))),
      crs = 3006))
  set.seed(7)
  f <- as_frame(streams, spacing = 7)
  after <- .Random.seed
  set.seed(7)
  u <- runif(1)
  expect_identical(.Random.seed, after)
  expect_identical(names(f), c("feature", "name", "length", "geometry"))
  near <- sf::st_is_within_distance(f, streams, 1e-9)
  expect_true(all(mapply(function(hit, own) own %in% hit, near, f$feature)))
  xy <- sf::st_coordinates(f)
  # On the bent line: the first point at u d, then every 7 along it.
  bent <- xy[f$feature == 1, ]
  along <- unname(ifelse(bent[, 2] == 0, bent[, 1], 100 + bent[, 2]))
  expect_equal(along, (u + seq_along(along) - 1) * 7)
  expect_identical(nrow(bent), as.integer(ceiling(150 / 7 - u)))
  # The parts of a multi-line follow each other: 10 along the first, then 100.
  two <- xy[f$feature == 2, ]
  along <- unname(ifelse(two[, 2] == 200 & two[, 1] <= 10, two[, 1], 10 + two[, 2] - 200))
  expect_equal(along, (u + seq_along(along) - 1) * 7)
  expect_equal(f$length, rep(7, nrow(f)))
  # About n_points points over the total length.
  set.seed(8)
  expect_lt(abs(nrow(as_frame(streams, n_points = 50)) - 50), 3)
})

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

test_that("as_frame() counts its points before it makes them", {
  # Guards against a fine spacing allocating gigabytes (or running for minutes) before failing.
  skip_if_not_installed("sf")
  field <- sf::st_sf(id = 1, geometry = sf::st_sfc(square(0, 0, 100), crs = 3006))
  cases <- list(
    list(quote(as_frame(field, spacing = 0.005)),
         "`spacing` = 0.005 would make about 400,000,000 points, about 84 GB as a frame: more than `max_points` (1e+07). Give a larger spacing (fewer points), or raise `max_points` if the memory is there"),
    list(quote(as_frame(field, spacing = 1, type = "hexagonal", max_points = 11546)),
         "`spacing` = 1 would make about 11,547 points, about 2.4 MB as a frame: more than `max_points` (11546). Give a larger spacing (fewer points), or raise `max_points` if the memory is there"),
    list(quote(as_frame(field, n_points = 2e7)),
         "`n_points` = 20000000 would make about 20,000,000 points, about 4.2 GB as a frame: more than `max_points` (1e+07). Give a larger spacing (fewer points), or raise `max_points` if the memory is there"),
    list(quote(as_frame(sf::st_sf(id = 1, geometry = sf::st_sfc(sf::st_linestring(cbind(c(0, 1000), 0)),
                                                                crs = 3006)),
                        spacing = 0.001, max_points = 1e5)),
         "`spacing` = 0.001 would make about 1,000,000 points, about 210 MB as a frame: more than `max_points` (1e+05). Give a larger spacing (fewer points), or raise `max_points` if the memory is there"),
    list(quote(as_frame(field, spacing = 1, max_points = 0)), "`max_points` must be at least 1, not 0"),
    list(quote(as_frame(field, spacing = 1, max_points = NA)), "`max_points` must be a single number")
  )
  for (case in cases) {
    expect_identical(error_text(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
  }
  # At the limit itself the points are made; the random offset was not drawn before the refusal.
  set.seed(1)
  expect_error(as_frame(field, spacing = 0.5, max_points = 39999))
  expect_identical(.Random.seed, withr::with_seed(1, .Random.seed))
  set.seed(1)
  expect_identical(nrow(as_frame(field, spacing = 1, max_points = 1e4)), 10000L)
})

test_that("as_frame() skips empty polygons, makes invalid ones valid, and may give no rows", {
  # Guards against an empty polygon failing with "'from' must be a finite number", a bow-tie gridded by its wrong area, and a large spacing failing with "argument 1 is not a vector".
  skip_if_not_installed("sf")
  lakes <- sf::st_sf(id = 1:3, geometry = sf::st_sfc(square(0, 0, 10), sf::st_polygon(),
                                                     square(20, 0, 5), crs = 3006))
  set.seed(5)
  expect_warning(f <- as_frame(lakes, spacing = 1), "^feature 2 of `x` is empty: it gets no points$")
  set.seed(5)
  expect_identical(f[c("id", "area")], as_frame(lakes[-2, ], spacing = 1)[c("id", "area")])
  expect_identical(f$feature, rep(c(1L, 3L), c(100, 25)))
  many <- sf::st_sf(id = 1:8, geometry = sf::st_sfc(c(list(square(0, 0, 10)),
                                                      rep(list(sf::st_polygon()), 7)), crs = 3006))
  expect_warning(as_frame(many, spacing = 1),
                 "^features 2, 3, 4, 5 and 3 more of `x` are empty: they get no points$")
  # Empty lines too.
  streams <- sf::st_sf(id = 1:2, geometry = sf::st_sfc(sf::st_linestring(), sf::st_linestring(cbind(0:1, 0)),
                                                       crs = 3006))
  expect_warning(g <- as_frame(streams, spacing = 0.1), "^feature 1 of `x` is empty")
  expect_identical(unique(g$feature), 2L)

  # A bow-tie: two triangles of 25 each, not a polygon of area 0.
  bow <- sf::st_polygon(list(cbind(c(0, 10, 10, 0, 0), c(0, 10, 0, 10, 0))))
  ties <- sf::st_sf(id = 1:2, geometry = sf::st_sfc(square(20, 0, 10), bow, crs = 3006))
  set.seed(6)
  expect_warning(h <- as_frame(ties, spacing = 0.5),
                 "^feature 2 of `x` is not a valid polygon \\(Self-intersection\\[5 5\\]\\): made valid")
  expect_equal(sum(h$feature == 2) * 0.25, 50, tolerance = 0.1)
  inside <- sf::st_intersects(h[h$feature == 2, ], sf::st_make_valid(bow), sparse = FALSE)
  expect_true(all(inside))
  set.seed(6)
  expect_warning(expect_lt(abs(nrow(as_frame(ties[2, ], n_points = 200)) - 200), 25), "not a valid")

  # A spacing larger than the layer: a frame without rows, with the columns of one with rows.
  set.seed(7)
  expect_warning(z <- as_frame(lakes[-2, ], spacing = 500),
                 "^`x` gets no points at a spacing of 500: the grid misses all its features")
  expect_s3_class(z, "sf")
  expect_identical(nrow(z), 0L)
  expect_identical(names(z), c("feature", "id", "area", "geometry"))
})

# The grid of as_frame() as it was made before the native scan: candidate
# lattice points of every feature's bounding box, each once, then sf's
# st_intersects(). The scan must give these points, bit for bit, in this order.
polygon_grid_reference <- function(geometry, d, type) {
  h <- if (type == "hexagonal") d * sqrt(3) / 2 else d
  box <- sf::st_bbox(geometry)
  u <- stats::runif(2)
  ox <- box[["xmin"]] + u[1] * d
  oy <- box[["ymin"]] + u[2] * h
  # The grid's rows and columns that fall in the bounding box of any
  # feature, each lattice point once.
  keys <- list()
  for (f in seq_along(geometry)) {
    b <- sf::st_bbox(geometry[f])
    if (!all(is.finite(b))) next  # empty
    j <- seq(floor((b[["ymin"]] - oy) / h), ceiling((b[["ymax"]] - oy) / h))
    i <- seq(floor((b[["xmin"]] - ox) / d) - 1, ceiling((b[["xmax"]] - ox) / d))
    keys[[f]] <- cbind(rep(i, times = length(j)), rep(j, each = length(i)))
  }
  ij <- unique(do.call(rbind, keys))
  px <- ox + (ij[, 1] + if (type == "hexagonal") (ij[, 2] %% 2) / 2 else 0) * d
  py <- oy + ij[, 2] * h
  in_box <- px >= box[["xmin"]] & px <= box[["xmax"]] & py >= box[["ymin"]] & py <= box[["ymax"]]
  px <- px[in_box]
  py <- py[in_box]
  # Row by row from the bottom, left to right within a row.
  o <- order(py, px)
  px <- px[o]
  py <- py[o]
  if (length(px) == 0L) return(list(x = numeric(0), y = numeric(0), feature = integer(0),
                                    offset = c(ox, oy)))
  cand <- sf::st_as_sf(data.frame(x = px, y = py), coords = c("x", "y"),
                       crs = sf::st_crs(geometry))
  hits <- sf::st_intersects(cand, geometry)
  point <- rep(seq_along(hits), lengths(hits))
  feature <- as.integer(unlist(hits, use.names = FALSE))
  o <- order(feature, point)
  list(x = px[point[o]], y = py[point[o]], feature = feature[o], offset = c(ox, oy))
}

# A lake with a shoreline of `n` vertices (a star-shaped ring whose radius
# wanders on many scales) and an island.
shore_lake <- function(n, seed) {
  withr::with_seed(seed, {
    a <- seq(0, 2 * pi, length.out = n + 1)[-(n + 1)]
    r <- 1 + 0.2 * sin(3 * a + runif(1, 0, 6)) + 0.1 * sin(17 * a) + 0.03 * rnorm(n)
    ring <- cbind(500 + 300 * r * cos(a), 400 + 300 * r * sin(a))
    b <- seq(2 * pi, 0, length.out = 41)[-41]
    island <- cbind(520 + 60 * cos(b), 380 + 40 * sin(b))
    sf::st_polygon(list(rbind(ring, ring[1, ]), rbind(island, island[1, ])))
  })
}

test_that("the native scan of the grid gives the points of sf's predicate, bit for bit", {
  skip_if_not_installed("sf")
  # Multipolygons, holes, overlapping and touching features, a detailed
  # shoreline, and squares whose edges run along lattice rows and columns.
  multi <- sf::st_multipolygon(list(list(square(0, 0, 100)[[1]]),
                                    list(square(150, 20, 60)[[1]],
                                         square(170, 40, 20)[[1]][5:1, ])))
  layers <- list(
    lakes = sf::st_sfc(square(0, 600, 400), square(300, 0, 500), square(900, 100, 150)),
    overlap = sf::st_sfc(square(0, 0, 100), square(50, 0, 100), square(100, 100, 30)),
    multi = sf::st_sfc(multi, square(300, 0, 40)),
    shore = sf::st_sfc(shore_lake(3000, 1), shore_lake(500, 2) + c(700, 0))
  )
  for (name in names(layers)) {
    g <- sf::st_set_crs(layers[[name]], 3006)
    for (type in c("regular", "hexagonal")) {
      for (d in c(7, 13.3, 25)) {
        for (seed in 1:3) {
          set.seed(seed)
          got <- marlune:::polygon_grid(g, d, type)
          set.seed(seed)
          want <- polygon_grid_reference(g, d, type)
          expect_identical(got, want, info = paste(name, type, d, seed))
        }
      }
    }
  }
  # Lattice points exactly on edges and vertices: squares laid on the lattice
  # of the offset the seed gives.
  for (type in c("regular", "hexagonal")) {
    d <- 4
    h <- if (type == "hexagonal") d * sqrt(3) / 2 else d
    set.seed(8)
    u <- runif(2)
    # Rows and columns through the box's own corner (0, 0) shifted by u.
    ox <- u[1] * d
    oy <- u[2] * h
    on_lattice <- function(i, j) c(ox + i * d, oy + j * h)
    corner <- rbind(c(0, 0), on_lattice(9, 2), on_lattice(9, 6), on_lattice(6, 10),
                    on_lattice(3, 6), c(0, 0))
    tri <- rbind(on_lattice(12, 2), on_lattice(20, 2), on_lattice(16, 8), on_lattice(12, 2))
    g <- sf::st_sfc(sf::st_polygon(list(corner)), sf::st_polygon(list(tri)), crs = 3006)
    set.seed(8)
    got <- marlune:::polygon_grid(g, d, type)
    set.seed(8)
    want <- polygon_grid_reference(g, d, type)
    expect_identical(got, want, info = type)
    # The edges' lattice points are among them, as points on the boundary count as inside.
    expect_true(any(got$y == oy + 2 * h & got$feature == 2L), info = type)
  }
})

test_that("near_replacements() gives the k nearest unsampled units, ties by unit number", {
  # A 10 x 10 grid: many equal distances.
  xy <- as.matrix(expand.grid(x = 1:10, y = 1:10))
  s <- c(45L, 1L, 100L, 46L)
  r <- near_replacements(s, xy, k = 5)
  expect_identical(names(r), c("unit", "replacement", "rank", "distance"))
  expect_identical(r$unit, rep(s, each = 5))
  expect_identical(r$rank, rep(1:5, 4))
  for (u in s) {
    d <- sqrt(colSums((t(xy) - xy[u, ])^2))
    d[s] <- Inf
    want <- order(d, seq_along(d))[1:5]
    expect_identical(r$replacement[r$unit == u], want, info = u)
    expect_equal(r$distance[r$unit == u], d[want], info = u)
  }
  expect_false(any(r$replacement %in% s))
  # Unit 45 (5, 5): its neighbours 35, 55 and 44 at distance 1 (46 is sampled),
  # then the four diagonals.
  expect_identical(r$replacement[1:5], c(35L, 44L, 55L, 34L, 36L))

  # At scale, against brute force on a few units.
  set.seed(9)
  N <- 20000
  big <- cbind(runif(N), runif(N))
  s <- lpm2(rep(200 / N, N), big)
  r <- near_replacements(s, big, k = 3)
  expect_identical(nrow(r), 600L)
  for (u in s[c(1, 77, 200)]) {
    d <- sqrt(colSums((t(big) - big[u, ])^2))
    d[s] <- Inf
    expect_identical(r$replacement[r$unit == u], order(d, seq_along(d))[1:3])
  }
  # An over-sample counts as sampled in all its groups; an indicator works too.
  over <- hlpm2(rep(12 / 100, 100), xy, sizes = c(10, 2))
  ro <- near_replacements(over, xy)
  expect_false(any(ro$replacement %in% over$unit))
  expect_identical(near_replacements(as_indicator(s, N), big, k = 3), r)

  expect_identical(error_text(near_replacements(1:99, xy, k = 2)),
                   "`k` must be at most the number of unsampled units (1), not 2")
  expect_identical(error_text(near_replacements(1, replace(xy, 3, NA))),
                   "`x` must be finite: unit 3 is not")
  expect_identical(error_text(near_replacements(c(1, 1), xy)),
                   "`sample` lists unit 1 twice: elements 1 and 2")
})

test_that("near_replacements() ranks and measures coordinates of any magnitude", {
  # Guards against squared distances that overflow to Inf (near 1e200) or underflow to 0 (near 1e-170).
  expect_identical(near_replacements(1, rbind(c(0, 0), c(3e200, 0), c(1e200, 0)), k = 2),
                   data.frame(unit = 1L, replacement = c(3L, 2L), rank = 1:2,
                              distance = c(1e200, 3e200)))
  tiny <- near_replacements(1, rbind(c(0, 0), c(3e-170, 0), c(1e-170, 0)), k = 2)
  expect_identical(tiny$replacement, c(3L, 2L))
  expect_equal(tiny$distance, c(1e-170, 3e-170))
  # A frame with ties, moved by powers of two from 2^-1000 to 2^1000: the same
  # replacements, and distances scaled exactly.
  set.seed(14)
  base <- cbind(sample(0:20, 300, TRUE), runif(300, -3, 3))
  s <- c(5L, 77L, 150L, 299L)
  want <- near_replacements(s, base, k = 4)
  for (e in c(-1000, -560, -201, -199, 199, 201, 560, 1000)) {
    got <- near_replacements(s, base * 2^e, k = 4)
    expect_identical(got$replacement, want$replacement, info = e)
    expect_identical(got$distance, want$distance * 2^e, info = e)
  }
  # A distance beyond the largest double is Inf, ranked last.
  far <- near_replacements(1, rbind(c(0, 0), c(-1.7e308, 1e308), c(1.7e308, 0)), k = 2)
  expect_identical(far$replacement, c(3L, 2L))
  expect_identical(far$distance, c(1.7e308, Inf))
})

test_that("a sampled frame prints, summarises and plots itself", {
  skip_if_not_installed("sf")
  set.seed(12)
  N <- 120
  plots <- data.frame(east = runif(N, 0, 1000), north = runif(N, 0, 1000),
                      region = rep(c("a", "b"), c(50, 70)), volume = rexp(N))
  prob <- inclusion_probabilities(rep(1, N), c(a = 4, b = 6), strata = plots$region,
                                  certain = 3)
  layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
  s <- lpm2(prob, layer, strata = layer$region)
  f <- sampled_frame(layer, s, prob, strata = layer$region)
  expect_s3_class(f, c("marlune_sample", "sf"))
  out <- capture.output(print(f))
  expect_identical(out[1], "A sample of 10 units from a frame of 120 in 2 strata")
  expect_true(any(grepl("Simple feature collection", out)))

  sm <- summary(f)
  expect_s3_class(sm, "summary.marlune_sample")
  expect_identical(as.vector(sm$sizes), c(4L, 6L))
  expect_identical(sm$weights$stratum, c("a", "b", "all"))
  expect_identical(sm$weights$units, c(50L, 70L, 120L))
  expect_equal(sm$weights$weights, c(sum(1 / prob[s][s <= 50]), sum(1 / prob[s][s > 50]),
                                      sum(1 / prob[s])))
  expect_identical(sm$balance, spatial_balance(s, prob, layer))
  expect_identical(sm$legacy, 1L)
  printed <- capture.output(print(sm))
  expect_true(any(grepl("^Spatial balance \\(Voronoi; 0 is perfect\\): ", printed)))

  # An over-sample: groups in the sizes; replacements and legacy marked in the plot.
  p12 <- inclusion_probabilities(rep(1, N), 12, certain = 3)
  over <- hlpm2(p12, layer, sizes = c(10, 2))
  g <- sampled_frame(layer, over, p12)
  expect_identical(dimnames(summary(g)$sizes)$group, c("1", "2"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(g))
  expect_invisible(plot(f, replacements = near_replacements(s, layer, k = 2)))

  # A plain data frame: no coordinates, so no balance and no map.
  d <- sampled_frame(plots, s, prob)
  expect_true(is.na(summary(d)$balance))
  expect_true(any(grepl("no coordinates", capture.output(print(summary(d))))))
  expect_match(error_text(plot(d)), "without coordinates", fixed = TRUE)
})

# Guards the map of a sample: strata drawn alike, and replacements shown
# without the order in which the crews are to use them.
test_that("a sampled frame's map colours strata and numbers replacements in their order of use", {
  skip_if_not_installed("sf")
  marks_of <- function(...) marlune:::sample_plot_marks(...)
  set.seed(5)
  N <- 90
  plots <- data.frame(east = runif(N), north = runif(N), region = rep(c("b", "a", "c"), 30))
  layer <- sf::st_as_sf(plots, coords = c("east", "north"))

  prob <- inclusion_probabilities(rep(1, N), c(a = 3, b = 3, c = 3), strata = plots$region,
                                  certain = 2)
  s <- lpm2(prob, layer, strata = layer$region)
  f <- sampled_frame(layer, s, prob, strata = layer$region)
  m <- marks_of(f, NULL, N)
  expect_setequal(m$unit, s)
  stratum <- plots$region[m$unit]
  colour_of <- tapply(m$col, stratum, unique)
  expect_length(unlist(colour_of), 3L)
  expect_length(unique(unlist(colour_of)), 3L)
  expect_identical(m$role[m$unit == 2L], "legacy")
  expect_true(all(is.na(m$label)))
  key <- attr(m, "legend")
  expect_identical(key$text, c("sample", "legacy", "a", "b", "c"))
  expect_identical(key$col[3:5], as.vector(colour_of[c("a", "b", "c")]))

  # An over-sample of 6 and three replacements: numbered 1, 2, 3 by group,
  # whatever the order of the unit numbers; one colour without strata.
  p9 <- inclusion_probabilities(rep(1, N), 9)
  over <- hlpm2(p9, layer, sizes = c(6, 1, 1, 1))
  g <- sampled_frame(layer, over, p9)
  m <- marks_of(g, NULL, N)
  later <- over$unit[over$group > 1L]
  expect_identical(m$label[match(later, m$unit)], 1:3)
  expect_true(all(is.na(m$label[m$role == "sample"])))
  expect_identical(unique(m$col[m$role == "sample"]), "black")
  expect_identical(attr(m, "legend")$text, c("sample", "replacement"))

  # Replacements given: by rank in a near_replacements() table (a unit near
  # two sampled units keeps its smaller rank), by position as unit numbers.
  table <- data.frame(unit = c(1L, 1L, 4L, 4L), replacement = c(10L, 11L, 11L, 12L),
                      rank = c(1L, 2L, 1L, 2L))
  m <- marks_of(g, table, N)
  expect_identical(m$unit[1:3], c(10L, 11L, 12L))
  expect_identical(m$label[1:3], c(1L, 1L, 2L))
  m <- marks_of(g, c(30, 20, 30, 25), N)
  expect_identical(m$unit[1:3], c(30L, 20L, 25L))
  expect_identical(m$label[1:3], 1:3)
  expect_identical(error_text(marks_of(g, c(1, NA), N)),
                   "`replacements` must not be NA: element 2 is NA")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(f))
  expect_invisible(plot(g, replacements = table))
})

# Regression: near_replacements() asked R nothing during its tree build and
# queries, so on millions of units a time limit or Ctrl-C waited seconds.
test_that("near_replacements() answers a time limit", {
  withr::local_seed(13)
  n <- 1e6
  x <- cbind(runif(n), runif(n))
  s <- seq.int(1L, as.integer(n), by = 5L)
  on.exit(setTimeLimit(), add = TRUE)
  started <- Sys.time()
  outcome <- tryCatch({
    setTimeLimit(elapsed = 0.2, transient = TRUE)
    near_replacements(s, x, k = 50)
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  expect_match(outcome, "time limit")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 1.5)
  expect_identical(near_replacements(2L, cbind(c(0, 1, 3)), k = 2)$replacement, c(1L, 3L))
})
