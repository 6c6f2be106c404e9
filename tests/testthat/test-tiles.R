# draw_in_tiles(): tile sizes by a spread design over the tiles' fractional
# parts, probabilities scaled (and capped) within tiles, each unit keeping
# its inclusion probability.

# A small frame whose tiles have fractional sums and units that the plain
# scaling p n_h / S_h would push past 1.
tile_frame <- function() {
  withr::with_seed(21, {
    N <- 48
    x <- cbind(runif(N), runif(N))
    prob <- inclusion_probabilities(rexp(N)^3, 9)
    list(x = x, prob = prob, tiles = 1 + (x[, 1] > 0.5) + 2 * (x[, 2] > 0.5))
  })
}

# The four tiles of `f` saved in `dir`, one .rds file each; their paths.
tile_files <- function(f, dir) {
  vapply(1:4, function(h) {
    path <- file.path(dir, sprintf("tile-%d.rds", h))
    saveRDS(list(prob = f$prob[f$tiles == h], x = f$x[f$tiles == h, ]), path)
    path
  }, character(1))
}

test_that("tiled samples keep every unit's inclusion probability and a fixed size", {
  f <- tile_frame()
  sums <- tapply(f$prob, f$tiles, sum)
  # Fractional sums, and units with p (floor(S_h) + 1) / S_h above 1.
  expect_true(all(sums %% 1 > 0.05))
  expect_true(any(f$prob * (floor(sums[f$tiles]) + 1) / sums[f$tiles] > 1))
  reps <- 3000
  set.seed(4)
  counts <- numeric(length(f$prob))
  sizes <- integer(reps)
  per_tile <- matrix(0L, reps, 4)
  for (r in seq_len(reps)) {
    s <- draw_in_tiles(f$prob, f$x, f$tiles)
    counts[s] <- counts[s] + 1
    sizes[r] <- length(s)
    per_tile[r, ] <- tabulate(f$tiles[s], 4)
  }
  expect_true(all(sizes == 9L))
  expect_true(within_binomial(counts / reps, f$prob, reps))
  # Each tile takes floor(S_h) or floor(S_h) + 1 units, the latter with
  # probability of its fractional part.
  for (h in 1:4) {
    expect_true(all(per_tile[, h] %in% (floor(sums[h]) + 0:1)))
    expect_true(within_binomial(mean(per_tile[, h] > floor(sums[h])), sums[[h]] %% 1, reps))
  }
})

test_that("the probabilities within a tile are capped at 1 and mix back to prob", {
  p <- c(0.95, 0.9, 0.3, 0.1, 0.05)
  f <- sum(p) %% 1
  up <- marlune:::tile_probabilities(p, 3, "a")
  down <- marlune:::tile_probabilities(p, 2, "a")
  expect_equal(up, c(1, 1, 2 / 3, 2 / 9, 1 / 9))
  expect_equal(c(sum(up), sum(down)), c(3, 2))
  expect_equal((1 - f) * down + f * up, p)
  # Without a unit at the bound, the plain scaling p n_h / S_h.
  p <- c(0.5, 0.3, 0.4, 0.2)
  expect_equal(marlune:::tile_probabilities(p, 2, "b"), p * 2 / 1.4)
  expect_equal(marlune:::tile_probabilities(p, 1, "b"), p / 1.4)
})

test_that("a k-d partition gives tiles of about equal probability sums", {
  set.seed(9)
  N <- 3000
  x <- cbind(runif(N), runif(N, 0, 3))
  prob <- inclusion_probabilities(rexp(N), 120)
  for (k in c(1, 5, 16)) {
    code <- marlune:::kd_cells(prob, x, k)
    sums <- tapply(prob, code, sum)
    expect_length(sums, k)
    expect_lt(max(abs(sums - 120 / k)), 1)
  }
  s <- draw_in_tiles(prob, x, tiles = 5)
  expect_length(s, 120L)
  expect_false(is.unsorted(s, strictly = TRUE))
})

# The k-d partition as it was written in R before the native routine: the
# routine must give these cells, unit for unit.
kd_cells_reference <- function(prob, x, k) {
  code <- integer(length(prob))
  next_code <- 1L
  cut <- function(idx, k) {
    if (k == 1L || length(idx) <= 1L) {
      code[idx] <<- next_code
      next_code <<- next_code + 1L
      return(invisible())
    }
    xs <- x[idx, , drop = FALSE]
    widths <- apply(xs, 2, function(v) diff(range(v)))
    d <- which.max(widths)
    o <- idx[order(xs[, d], idx)]
    w <- prob[o]
    if (sum(w) <= 0) w <- rep(1, length(o))
    k1 <- k %/% 2L
    at <- sum(cumsum(w) < sum(w) * k1 / k)
    at <- min(max(at, 1L), length(o) - 1L)
    cut(o[seq_len(at)], k1)
    cut(o[-seq_len(at)], k - k1)
  }
  cut(seq_along(prob), as.integer(k))
  factor(code, levels = sort(unique(code)))
}

test_that("the native k-d partition gives the cells of the partition written in R", {
  set.seed(12)
  frames <- list(
    uniform = function(N) cbind(runif(N), runif(N, 0, 3)),
    ties = function(N) cbind(sample(0:5, N, TRUE), sample(0:3, N, TRUE)),
    same_width = function(N) cbind(c(0, 1, runif(N - 2)), c(0, 1, runif(N - 2))),
    one_column = function(N) cbind(round(rnorm(N), 1)),
    three = function(N) cbind(runif(N), rexp(N), sample(1:4, N, TRUE))
  )
  probs <- list(
    unequal = function(N) inclusion_probabilities(rexp(N), max(1, N / 10)),
    zeros = function(N) replace(rep(0.1, N), sample(N, N %/% 2), 0),
    all_zero = function(N) rep(0, N),
    tiny = function(N) rep(1e-300, N),
    ones = function(N) rep(c(1, 0.5), length.out = N)
  )
  for (fx in names(frames)) {
    for (fp in names(probs)) {
      for (N in c(2, 7, 200)) {
        x <- frames[[fx]](N)
        storage.mode(x) <- "double"
        p <- probs[[fp]](N)
        for (k in c(1, 2, 3, 5, 16, 300)) {
          expect_identical(marlune:::kd_cells(p, x, k), kd_cells_reference(p, x, k),
                           info = paste(fx, fp, N, k))
        }
      }
    }
  }
  expect_identical(marlune:::kd_cells(0.5, matrix(1), 4), factor(1L))
  # Long running sums, where extended precision decides cuts.
  N <- 30000
  x <- cbind(runif(N), runif(N))
  p <- inclusion_probabilities(rexp(N)^2, 3000)
  expect_identical(marlune:::kd_cells(p, x, 16), kd_cells_reference(p, x, 16))
})

test_that("tiles from files or functions give the same sample as the same tiles in memory", {
  f <- tile_frame()
  dir <- withr::local_tempdir()
  paths <- tile_files(f, dir)
  loaders <- lapply(1:4, function(h) function() readRDS(paths[h]))
  set.seed(6)
  from_files <- draw_in_tiles(tiles = as.list(paths))
  set.seed(6)
  from_functions <- draw_in_tiles(tiles = loaders)
  set.seed(6)
  in_memory <- draw_in_tiles(f$prob, f$x, f$tiles)
  expect_identical(from_files, from_functions)
  expect_named(from_files, c("tile", "unit"))
  # The same units, named by tile and row within the tile.
  rows <- lapply(1:4, function(h) which(f$tiles == h))
  units <- sort(unlist(Map(function(h, u) rows[[h]][u], from_files$tile, from_files$unit)))
  expect_identical(units, in_memory)
})

test_that("tiles drawn in futures give the same sample on 1, 2 and 4 workers", {
  skip_if(nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_")), "the check limits the number of cores")
  skip_if_not_installed("future.apply")
  f <- tile_frame()
  dir <- withr::local_tempdir()
  paths <- tile_files(f, dir)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  samples <- list()
  for (workers in c(1, 2, 4)) {
    if (workers == 1) future::plan(future::sequential) else
      future::plan(future::multisession, workers = workers)
    set.seed(7)
    samples[[workers]] <- list(memory = draw_in_tiles(f$prob, f$x, f$tiles, parallel = TRUE),
                               files = draw_in_tiles(tiles = as.list(paths), parallel = TRUE))
  }
  expect_identical(samples[[2]], samples[[1]])
  expect_identical(samples[[4]], samples[[1]])
  expect_length(samples[[1]]$memory, 9L)
  expect_equal(nrow(samples[[1]]$files), 9L)
})

test_that("draw_in_tiles() refuses mistakes naming the argument", {
  f <- tile_frame()
  cases <- list(
    list(quote(draw_in_tiles(f$prob, f$x, f$tiles, design = "lpm2")),
         "`design` must be a function called as design(prob, x, ...), such as lpm2"),
    list(quote(draw_in_tiles(f$prob, tiles = 4)),
         "`x` must be given with `prob`: the spreading data"),
    list(quote(draw_in_tiles(f$prob, f$x, tiles = list("a.rds"))),
         "`prob` and `x` must be NULL when `tiles` is a list of tiles (files or functions)"),
    list(quote(draw_in_tiles(tiles = list(3))),
         "`tiles[[1]]` must be a path to an .rds file or a function that gives the tile"),
    list(quote(draw_in_tiles(tiles = list(function() list(prob = 0.5)))),
         "tile 1 must be a list with `prob` and `x`"),
    list(quote(draw_in_tiles(f$prob, f$x, f$tiles[-1])),
         "`tiles` has 47 values but `prob` has 48 values"),
    list(quote(draw_in_tiles(f$prob, f$x, f$tiles, parallel = NA)),
         "`parallel` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_identical(error_text(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
  }
  # An error within a tile names the tile.
  expect_match(error_text(draw_in_tiles(f$prob, f$x, f$tiles, bucket_size = 0)),
               "^in tile \"1\": `bucket_size`")
})

test_that("what `design` returns for a tile is checked to be the tile's sample", {
  # Guards against a design's result taken as unit numbers unchecked (an indicator, 1:1000, "a").
  f <- tile_frame()
  n1 <- sum(f$tiles == 1)
  cases <- list(
    list(function(p, x) as.integer(seq_along(p) %in% lpm2(p, x)),
         "`design` must return the numbers of the units it selects within the tile, not a 0/1 indicator of them (`which()` turns one into numbers)"),
    list(function(p, x) seq_along(p) %in% lpm2(p, x),
         "`design` must return the numbers of the units it selects within the tile, not a 0/1 indicator of them (`which()` turns one into numbers)"),
    list(function(p, x) 1:1000,
         sprintf("`design` must return unit numbers within the tile (whole numbers from 1 to %d): element %d is %d",
                 n1, n1 + 1, n1 + 1)),
    list(function(p, x) "a",
         "`design` must return the numbers of the units it selects within the tile, not a character vector"),
    list(function(p, x) c(2, NA),
         sprintf("`design` must return unit numbers within the tile (whole numbers from 1 to %d): element 2 is NA", n1)),
    list(function(p, x) c(0, 2),
         sprintf("`design` must return unit numbers within the tile (whole numbers from 1 to %d): element 1 is 0", n1)),
    list(function(p, x) c(1, 2.5),
         sprintf("`design` must return unit numbers within the tile (whole numbers from 1 to %d): element 2 is 2.5", n1)),
    list(function(p, x) c(3, 1, 3),
         "`design` must return each selected unit once: unit 3 comes as elements 1 and 3"),
    list(function(p, x) list(1, 2),
         "`design` must return the numbers of the units it selects within the tile, not a list")
  )
  for (i in seq_along(cases)) {
    set.seed(3)
    expect_identical(error_text(draw_in_tiles(f$prob, f$x, f$tiles, design = cases[[i]][[1]])),
                     paste0("in tile \"1\": ", cases[[i]][[2]]), info = i)
  }
  # Distinct unit numbers, but one fewer than the tile's size.
  planned <- NA
  short <- function(p, x) {
    planned <<- round(sum(p))
    lpm2(p, x)[-1]
  }
  set.seed(3)
  expect_identical(error_text(draw_in_tiles(f$prob, f$x, f$tiles, design = short)),
                   sprintf("in tile \"1\": `design` must draw the tile's %d units, not %d",
                           planned, planned - 1))
  # The condition names `design` and the tile.
  cond <- tryCatch(draw_in_tiles(f$prob, f$x, f$tiles, design = function(p, x) "a"),
                   error = identity)
  expect_s3_class(cond, "marlune_error_argument")
  expect_identical(cond$argument, "design")
  expect_identical(cond$tile, "1")
  # The same check for tiles from functions, and for a tile of one unit,
  # whose sample 1 is its unit number and not an indicator.
  loaders <- lapply(1:4, function(h) {
    function() list(prob = f$prob[f$tiles == h], x = f$x[f$tiles == h, ])
  })
  expect_identical(error_text(draw_in_tiles(tiles = loaders, design = function(p, x) 1:1000)),
                   sprintf("in tile \"1\": `design` must return unit numbers within the tile (whole numbers from 1 to %d): element %d is %d",
                           n1, n1 + 1, n1 + 1))
  one <- list(function() list(prob = 1, x = matrix(0, 1, 2)),
              function() list(prob = c(0.5, 0.5), x = diag(2)))
  set.seed(2)
  expect_identical(draw_in_tiles(tiles = one, design = function(p, x) which(p > 0)[seq_len(round(sum(p)))]),
                   data.frame(tile = 1:2, unit = c(1L, 1L)))
  # A design that returns doubles or unsorted numbers is taken as numbers.
  set.seed(5)
  plain <- draw_in_tiles(f$prob, f$x, f$tiles)
  set.seed(5)
  expect_identical(draw_in_tiles(f$prob, f$x, f$tiles, design = function(p, x) rev(as.double(lpm2(p, x)))),
                   plain)
})

test_that("a tile read twice must give the same data both times", {
  # Guards against a tile function that gives other data on its second read drawing a size planned for the first.
  f <- tile_frame()
  rows <- lapply(1:4, function(h) which(f$tiles == h))
  calls <- 0
  shifty <- function() {
    calls <<- calls + 1
    idx <- if (calls == 1) rows[[2]] else rows[[2]][1:5]
    list(prob = f$prob[idx], x = f$x[idx, , drop = FALSE])
  }
  same <- function(h) function() list(prob = f$prob[rows[[h]]], x = f$x[rows[[h]], ])
  tiles <- list(same(1), shifty, same(3), same(4))
  expect_identical(error_text(draw_in_tiles(tiles = tiles)),
                   "`tiles[[2]]` gave other data when read to be drawn than when read for the tile sizes: a tile must give the same `prob` and `x` every time it is read")
  expect_identical(calls, 2)
  # The same count and sum, with coordinates moved or rows swapped: still refused.
  moved <- function(change) {
    calls <- 0
    function() {
      calls <<- calls + 1
      t <- list(prob = f$prob[rows[[3]]], x = f$x[rows[[3]], ])
      if (calls > 1) t <- change(t)
      t
    }
  }
  changes <- list(
    function(t) { t$x[1, 1] <- t$x[1, 1] + 1e-6; t },
    function(t) { t$prob[1:2] <- t$prob[2:1]; t },
    function(t) { t$x[1:2, ] <- t$x[2:1, ]; t }
  )
  for (i in seq_along(changes)) {
    tiles <- list(same(1), same(2), moved(changes[[i]]), same(4))
    expect_match(error_text(draw_in_tiles(tiles = tiles)), "^`tiles\\[\\[3\\]\\]` gave other data",
                 info = i)
  }
})

test_that("tiles as files: a character vector is a list of files, and a file or loader that fails names the tile", {
  f <- tile_frame()
  dir <- withr::local_tempdir()
  paths <- tile_files(f, dir)
  set.seed(6)
  from_list <- draw_in_tiles(tiles = as.list(paths))
  set.seed(6)
  expect_identical(draw_in_tiles(tiles = paths), from_list)
  missing <- file.path(dir, "none.rds")
  broken <- file.path(dir, "broken.rds")
  writeLines("not an rds file", broken)
  cases <- list(
    list(quote(draw_in_tiles(tiles = c(paths[1], missing))),
         sprintf("`tiles[[2]]` could not be read: there is no file \"%s\"", missing)),
    list(quote(draw_in_tiles(tiles = list(paths[1], dir))),
         sprintf("`tiles[[2]]` could not be read: there is no file \"%s\"", dir)),
    list(quote(draw_in_tiles(tiles = list(paths[1], function() stop("no database")))),
         "`tiles[[2]]` could not be read: its function failed: no database"),
    list(quote(draw_in_tiles(tiles = list(NA_character_))),
         "`tiles[[1]]` must be a path to an .rds file or a function that gives the tile"),
    list(quote(draw_in_tiles(tiles = 4)),
         "`prob` must be given when `tiles` is a number of tiles or one tile code per unit; tiles from files or functions come as a list (or a character vector of files) without `prob` and `x`")
  )
  for (case in cases) {
    expect_identical(error_text(suppressWarnings(eval(case[[1]]))), case[[2]],
                     info = deparse(case[[1]]))
  }
  # No stray warning from the file functions about the missing file.
  expect_silent(try(draw_in_tiles(tiles = c(paths[1], missing)), silent = TRUE))
  expect_match(error_text(suppressWarnings(draw_in_tiles(tiles = c(paths[1], broken)))),
               sprintf("^`tiles\\[\\[2\\]\\]` could not be read from \"%s\": ", broken))
  # Texts with `prob` are tile codes, one per unit.
  set.seed(6)
  by_text <- draw_in_tiles(f$prob, f$x, letters[f$tiles])
  set.seed(6)
  expect_identical(by_text, draw_in_tiles(f$prob, f$x, f$tiles))
})
