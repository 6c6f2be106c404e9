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
