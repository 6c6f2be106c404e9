#' Draw a spread sample tile by tile, for frames too large for one process
#'
#' Cuts the frame into tiles, decides how many units each tile takes so
#' that the sample size is fixed and every unit keeps its inclusion
#' probability, and draws each tile on its own with a spatially balanced
#' design, one after the other or in parallel (`parallel = TRUE`, as for
#' strata). A tile needs only its own units in memory: with tiles from files
#' (one per tile), no process ever holds the whole frame.
#'
#' How it works, for tile \eqn{h} with units \eqn{U_h} and probability sum
#' \eqn{S_h = \sum_{i \in U_h} p_i}, \eqn{a_h = \lfloor S_h \rfloor} and
#' fractional part \eqn{f_h = S_h - a_h}:
#'
#' 1. *Tile sizes.* Tile \eqn{h} takes \eqn{n_h = a_h + I_h} units, where
#'    \eqn{I_h = 1} for the tiles of an [lpm2()] sample over the tiles'
#'    centroids (weighted by `prob`) with the fractional parts \eqn{f_h} as
#'    probabilities. So \eqn{P(I_h = 1) = f_h}, \eqn{E[n_h] = S_h}, and the
#'    total \eqn{\sum_h n_h} is fixed at `sum(prob)` when that is a whole
#'    number; neighbouring tiles rarely round up together.
#' 2. *Probabilities within a tile.* Given \eqn{n_h}, unit \eqn{i} of tile
#'    \eqn{h} is drawn with probability \eqn{q_i(a_h + 1) = p_i + (1 - f_h)
#'    d_i} when the tile rounds up and \eqn{q_i(a_h) = p_i - f_h d_i} when
#'    not, with \eqn{d_i = p_i / S_h}, that is \eqn{q_i(n_h) = p_i n_h /
#'    S_h}. These sum to \eqn{n_h}, so the tile's design draws exactly
#'    \eqn{n_h} units.
#' 3. *Exactness.* The design within the tile includes unit \eqn{i} with
#'    probability \eqn{q_i(n_h)} given \eqn{n_h}, so its inclusion
#'    probability is \eqn{E[q_i(n_h)] = (1 - f_h)(p_i - f_h d_i) + f_h (p_i +
#'    (1 - f_h) d_i) = p_i}, for any \eqn{d_i}.
#' 4. *Units that would pass 1.* A large \eqn{p_i} can give \eqn{p_i (a_h +
#'    1) / S_h > 1}. Step 3 holds for every \eqn{d} with \eqn{\sum_i d_i =
#'    1}, and \eqn{0 \le d_i \le c_i = \min(p_i / f_h, (1 - p_i) / (1 -
#'    f_h))} keeps both \eqn{q_i} in \[0, 1\]. So \eqn{d_i = \min(c_i,
#'    \lambda p_i)} is used, with \eqn{\lambda} chosen so that they sum to 1
#'    (\eqn{\lambda = 1 / S_h} when no bound is reached: the plain scaling
#'    above); the share a capped unit cannot take goes to the others in
#'    proportion to \eqn{p_i}. Such a \eqn{\lambda} exists because
#'    \eqn{\sum_i c_i \ge 1}: let \eqn{A} be the units with \eqn{p_i \le
#'    f_h} and \eqn{B} the others. If \eqn{\sum_A p_i \ge f_h}, the units of
#'    \eqn{A} alone give \eqn{\sum_A p_i / f_h \ge 1}. Otherwise \eqn{\sum_B
#'    p_i = S_h - \sum_A p_i > a_h}, so \eqn{B} has at least \eqn{a_h + 1}
#'    units and \eqn{\sum_B (1 - p_i) \ge a_h + 1 - \sum_B p_i = 1 - f_h +
#'    \sum_A p_i \ge 1 - f_h}, so \eqn{\sum_B c_i \ge 1}.
#'
#' The tiles are drawn independently given their sizes: the sample is
#' spread within each tile, and across tile borders only through the tile
#' sizes. With a few dozen sampled units per tile or more it is nearly as
#' well spread as the untiled design's: at N = 10^5 and n = 1000 in 16
#' tiles, its Voronoi balance ([spatial_balance()]) is 7 % above.
#'
#' @param prob,x The frame in memory: inclusion probabilities and spreading
#'   data, as for [lpm2()]. Leave them `NULL` when `tiles` is a list of
#'   files or functions.
#' @param tiles How to cut the frame: a number of tiles, cells of a k-d
#'   partition of `x` (each cut at the weighted median of the widest
#'   coordinate, so the tiles have about the same expected sample size);
#'   or one tile code per unit (a factor, whole numbers or texts, as
#'   `strata`); or a list with one element per tile, each a path to an
#'   `.rds` file or a function without arguments that gives a list with the
#'   tile's `prob` and `x` (only that tile is then in memory, in the process
#'   that draws it). Without `prob` and `x`, a character vector is a vector
#'   of paths, one per tile. Each tile is read twice, once for the tile sizes
#'   and once to draw it: both reads must give the same data (a tile that
#'   gives other data the second time is an error).
#' @param design The design drawn within each tile, a function called as
#'   `design(prob, x, ...)`: [lpm2()] (the default), [lpm1s()], [scps()] or
#'   any fixed-size function of that form. It must return the numbers of the
#'   units it selects within the tile (1 to the tile's number of units), each
#'   once, as many as the tile's size; anything else is an error naming the
#'   tile.
#' @param ... Further arguments of `design`, such as `bucket_size`.
#' @param parallel `TRUE` draws each tile in a future, as
#'   [lpm2()]'s `parallel` draws strata: with its own random stream from R's
#'   seed, the same for any [future::plan()]; the default `FALSE` draws the
#'   tiles one after the other from R's one stream. The tile sizes are drawn
#'   first, from R's stream, either way.
#' @return With `prob` and `x`: an integer vector of the selected unit
#'   numbers, increasing. With a list of tiles: a data frame with integer
#'   columns `tile` (the position in `tiles`) and `unit` (the row within the
#'   tile), tile by tile, units increasing within a tile.
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514--520.
#'
#'   Deville, J.-C. and Tillé, Y. (1998). Unequal probability sampling
#'   without replacement through a splitting method. *Biometrika*, 85(1),
#'   89--101.
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(5)
#' N <- 4000
#' x <- cbind(runif(N), runif(N))
#' prob <- inclusion_probabilities(rexp(N), 40)
#' s <- draw_in_tiles(prob, x, tiles = 4)
#' length(s)   # 40
#'
#' # Tiles from files, one per tile: each is read only where it is drawn.
#' dir <- tempfile()
#' dir.create(dir)
#' cell <- 1 + (x[, 1] > 0.5) + 2 * (x[, 2] > 0.5)
#' files <- character(4)
#' for (h in 1:4) {
#'   files[h] <- file.path(dir, sprintf("tile-%d.rds", h))
#'   saveRDS(list(prob = prob[cell == h], x = x[cell == h, ]), files[h])
#' }
#' s <- draw_in_tiles(tiles = as.list(files))
#' table(s$tile)
#'
#' # In parallel, on the workers of the plan the user sets:
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   future::plan(future::multisession, workers = 2)
#'   s <- draw_in_tiles(tiles = as.list(files), parallel = TRUE)
#'   future::plan(future::sequential)
#' }
#' unlink(dir, recursive = TRUE)
draw_in_tiles <- function(prob = NULL, x = NULL, tiles, design = lpm2, ..., parallel = FALSE) {
  if (!is.function(design)) {
    stop_input("`design` must be a function called as design(prob, x, ...), such as lpm2",
         call. = FALSE, arg = "design")
  }
  parallel <- check_parallel(parallel)
  draw <- tile_drawer(design, list(...))
  # Paths of tile files may come as a character vector: without `prob` and
  # `x`, texts are files, not tile codes.
  if (is.character(tiles) && is.null(prob) && is.null(x)) tiles <- as.list(tiles)
  if (is.list(tiles) && !is.data.frame(tiles)) {
    if (!is.null(prob) || !is.null(x)) {
      stop_input("`prob` and `x` must be NULL when `tiles` is a list of tiles (files or functions)",
           call. = FALSE, arg = "prob")
    }
    return(draw_tile_list(tiles, draw, parallel))
  }
  if (is.null(prob)) {
    stop_input(paste0("`prob` must be given when `tiles` is a number of tiles or one tile code ",
                      "per unit; tiles from files or functions come as a list (or a character ",
                      "vector of files) without `prob` and `x`"), call. = FALSE, arg = "prob")
  }
  prob <- check_prob(prob)
  if (is.null(x)) stop_input("`x` must be given with `prob`: the spreading data", call. = FALSE,
             arg = "x")
  x <- check_rows(as_spread_matrix(x), length(prob))
  check_finite_rows(x)
  code <- tile_codes(tiles, prob, x)
  units <- split(seq_along(prob), code)
  sums <- vapply(units, function(idx) sum(prob[idx]), numeric(1))
  # In parallel every tile's rows are copied to travel anyway: once, for its
  # centre too. One after the other, a tile's rows are copied when needed.
  rows_of <- if (parallel) lapply(units, function(idx) x[idx, , drop = FALSE])
  tile_rows <- function(h) if (parallel) rows_of[[h]] else x[units[[h]], , drop = FALSE]
  centres <- do.call(rbind, lapply(stats::setNames(seq_along(units), names(units)), function(h) {
    tile_centre(prob[units[[h]]], tile_rows(h))
  }))
  with_design_progress(length(prob), {
    sizes <- tile_sizes(sums, centres)
    part <- function(h) {
      idx <- units[[h]]
      list(name = names(units)[h],
           args = list(tile_probabilities(prob[idx], sizes[h], names(units)[h]),
                       x[idx, , drop = FALSE], sizes[h]))
    }
    if (parallel) {
      # Each future gets its tile's rows and scales their probabilities itself.
      parts <- lapply(seq_along(units), function(h) {
        tile_in_memory(prob[units[[h]]], rows_of[[h]], sizes[h], names(units)[h])
      })
      rm(rows_of)
      selected <- draw_parts_in_futures(parts, draw, lengths(units), label = "tile")
    } else {
      selected <- vector("list", length(units))
      done <- 0
      for (h in seq_along(units)) {
        progress_part(done, length(units[[h]]))
        a <- part(h)
        selected[[h]] <- draw_part(a$name, draw, a$args, "tile")
        done <- done + length(units[[h]])
      }
    }
    sort(unlist(lapply(seq_along(units), function(h) units[[h]][selected[[h]]]),
                use.names = FALSE))
  })
}

# ---- helpers -----------------------------------------------------------------

# The design's draw of a tile of `size` units, carrying only the design and
# its arguments: the tile's unit numbers that the design returns, checked.
tile_drawer <- function(design, dots) {
  force(design)
  force(dots)
  function(p, x, size) tile_sample(do.call(design, c(list(p, x), dots)), length(p), size)
}

# A tile in memory as a part to draw in a future: a function that gives the
# design's arguments, carrying only the tile's own data.
tile_in_memory <- function(p, x, size, name) {
  force(p)
  force(x)
  force(size)
  force(name)
  function() list(name = name, args = list(tile_probabilities(p, size, name), x, size))
}

# Tiles given as a list of files or functions: a first pass reads each tile
# for its probability sum and centre, a second draws it, each pass reading
# one tile at a time (in futures with `parallel`). The second read must give
# the data of the first: the tile sizes were drawn from those.
draw_tile_list <- function(tiles, draw, parallel) {
  if (length(tiles) == 0L) stop_input("`tiles` must have at least one tile", call. = FALSE,
             arg = "tiles")
  loaders <- lapply(seq_along(tiles), function(h) tile_loader(tiles[[h]], h))
  summaries <- if (parallel) {
    future.apply::future_lapply(loaders, tile_summary, future.seed = FALSE,
                                future.packages = "marlune")
  } else {
    lapply(loaders, tile_summary)
  }
  dims <- unique(vapply(summaries, length, integer(1)))
  if (length(dims) != 1L) {
    stop_input("`tiles` must all have `x` with the same number of columns", call. = FALSE,
               arg = "tiles")
  }
  counts <- vapply(summaries, function(s) s[[1L]], numeric(1))
  with_design_progress(sum(counts), {
    sizes <- tile_sizes(vapply(summaries, function(s) s[[2L]], numeric(1)),
                        do.call(rbind, lapply(summaries, tile_summary_centre)))
    part <- function(h) tile_part(loaders[[h]], sizes[h], h, summaries[[h]])
    if (parallel) {
      selected <- draw_parts_in_futures(lapply(seq_along(tiles), part), draw, counts,
                                        label = "tile")
    } else {
      selected <- vector("list", length(tiles))
      done <- 0
      for (h in seq_along(tiles)) {
        progress_part(done, counts[h])
        a <- part(h)()
        selected[[h]] <- draw_part(a$name, draw, a$args, "tile")
        done <- done + counts[h]
      }
    }
    data.frame(tile = rep(seq_along(tiles), lengths(selected)),
               unit = as.integer(unlist(selected, use.names = FALSE)))
  })
}

# A tile's number of units, probability sum, two sums that change with any
# change of its data (`prob` and `x` weighted by row position) and centre.
tile_summary <- function(load) {
  tile <- load()
  n <- length(tile$prob)
  ramp <- seq_len(n) / max(n, 1)
  c(n, sum(tile$prob), sum(tile$prob * ramp), sum(tile$x * ramp),
    tile_centre(tile$prob, tile$x))
}

tile_summary_centre <- function(summary) summary[-(1:4)]

# Whether two summaries of a tile agree: the same count, the sums equal up
# to the last bits (a worker of another build may add in another order).
same_tile_summary <- function(a, b) {
  length(a) == length(b) && a[[1L]] == b[[1L]] &&
    all(abs(a - b) <= 1e-12 * pmax(abs(a), abs(b)))
}

# Tile `h` of `size` units as a part to draw: a function that reads it, checks
# that it gives the data its `summary` was made of, and gives the design's
# arguments, carrying only its loader.
tile_part <- function(load, size, h, summary) {
  force(load)
  force(size)
  force(h)
  force(summary)
  function() {
    tile <- load()
    if (!same_tile_summary(tile_summary(function() tile), summary)) {
      stop_input(sprintf(paste0(
        "`tiles[[%d]]` gave other data when read to be drawn than when read for the tile ",
        "sizes: a tile must give the same `prob` and `x` every time it is read"), h),
        call. = FALSE, arg = "tiles")
    }
    list(name = as.character(h),
         args = list(tile_probabilities(tile$prob, size, as.character(h)), tile$x, size))
  }
}

# A function that reads tile `h` (a path to an .rds file or a function) and
# checks it: a list of `prob` and `x` with one row per probability. A file
# that is not there or a function that fails names the tile.
tile_loader <- function(tile, h) {
  if (is.character(tile) && length(tile) == 1L && !is.na(tile)) {
    path <- tile
    read <- function() {
      if (!file.exists(path) || dir.exists(path)) {
        stop_input(sprintf("`tiles[[%d]]` could not be read: there is no file \"%s\"", h, path),
                   call. = FALSE, arg = "tiles")
      }
      tryCatch(readRDS(path), error = function(e) {
        stop_input(sprintf("`tiles[[%d]]` could not be read from \"%s\": %s", h, path,
                           conditionMessage(e)), call. = FALSE, arg = "tiles")
      })
    }
  } else if (is.function(tile)) {
    read <- function() {
      tryCatch(tile(), error = function(e) {
        stop_input(sprintf("`tiles[[%d]]` could not be read: its function failed: %s", h,
                           conditionMessage(e)), call. = FALSE, arg = "tiles")
      })
    }
  } else {
    stop_input(sprintf("`tiles[[%d]]` must be a path to an .rds file or a function that gives the tile",
                 h), call. = FALSE, arg = "tiles")
  }
  function() {
    tile <- read()
    if (!is.list(tile) || is.null(tile$prob) || is.null(tile$x)) {
      stop_input(sprintf("tile %d must be a list with `prob` and `x`", h), call. = FALSE,
                 arg = NULL)
    }
    prob <- check_prob(tile$prob, sprintf("tiles[[%d]]$prob", h))
    x <- check_rows(as_spread_matrix(tile$x, sprintf("tiles[[%d]]$x", h)), length(prob),
                    sprintf("tiles[[%d]]$x", h), sprintf("tiles[[%d]]$prob", h))
    list(prob = prob, x = x)
  }
}

# What the design returned for a tile of `n_units` units and `size`: the
# numbers of the units it selected within the tile, each once, as many as
# the tile's size; anything else is refused, naming `design` (the tile is
# named by the caller).
tile_sample <- function(s, n_units, size) {
  if (!(is.numeric(s) || is.logical(s)) || !is.null(dim(s)) || is.factor(s)) {
    stop_input(sprintf(paste0("`design` must return the numbers of the units it selects within ",
                              "the tile, not %s"), describe_type(s)), call. = FALSE, arg = "design")
  }
  # A 0/1 indicator has a 0 unless every unit is drawn, and then a repeat.
  if (is.logical(s) || (n_units > 1L && length(s) == n_units && all(s == 0 | s == 1, na.rm = TRUE))) {
    stop_input(paste0("`design` must return the numbers of the units it selects within the ",
                      "tile, not a 0/1 indicator of them (`which()` turns one into numbers)"),
               call. = FALSE, arg = "design")
  }
  bad <- first_true(is.na(s) | s < 1 | s > n_units | s != round(s))
  if (!is.na(bad)) {
    stop_input(sprintf(paste0("`design` must return unit numbers within the tile (whole numbers ",
                              "from 1 to %d): element %d is %s"), n_units, bad,
                       format_number(s[[bad]])), call. = FALSE, arg = "design")
  }
  s <- as.integer(s)
  twice <- anyDuplicated(s)
  if (twice > 0L) {
    stop_input(sprintf(paste0("`design` must return each selected unit once: unit %d comes as ",
                              "elements %d and %d"), s[twice], match(s[twice], s), twice),
               call. = FALSE, arg = "design")
  }
  if (length(s) != size) {
    stop_input(sprintf("`design` must draw the tile's %s units, not %d", format_number(size),
                       length(s)), call. = FALSE, arg = "design")
  }
  s
}

# The tile of every unit: from codes as given, or cells of a k-d partition
# into `tiles` cells of about equal probability sums.
tile_codes <- function(tiles, prob, x) {
  if (length(tiles) == 1L && is.numeric(tiles) && length(prob) != 1L) {
    k <- as_count(tiles, "tiles", min = 1)
    return(kd_cells(prob, x, k))
  }
  as_strata(tiles, length(prob), "tiles", "prob")
}

# Cells of a k-d partition: each cell of k tiles is cut across its widest
# coordinate where the probability sum reaches floor(k / 2) / k of the
# cell's (in order of the coordinate, then of the unit number), and the two
# halves are cut again; a cell of probabilities 0 is cut by unit counts. The
# native routine cuts in place, with the sums R's sum() and cumsum() make.
kd_cells <- function(prob, x, k) {
  if (length(prob) == 0L) return(factor(integer(0)))
  code <- .Call(call_kd_cells, prob, x, as.integer(k))
  dim(code) <- NULL
  codes_factor(code, seq_len(max(code)))
}

# A tile's centre: the mean of its rows weighted by `prob` (plain mean when
# its probabilities are all 0).
tile_centre <- function(prob, x) {
  x <- as.matrix(x)
  s <- sum(prob)
  if (s > 0) colSums(x * prob) / s else colMeans(x)
}

# The tiles' sizes: floor(S_h) plus one for the tiles of an lpm2 sample over
# their centres with the fractional parts as probabilities. Its progress
# counts for nothing in the progress of the tiles' draw.
tile_sizes <- function(sums, centres) {
  progress_part(0, 0)
  whole <- floor(sums + 1e-9)
  frac <- pmax(sums - whole, 0)
  frac[frac < 1e-9] <- 0
  up <- if (any(frac > 0)) lpm2(frac, centres) else integer(0)
  sizes <- whole
  sizes[up] <- sizes[up] + 1
  sizes
}

# The probabilities within a tile of size `size` (see the help page): p n/S,
# capped so that none passes 1, the rest spread in proportion to p.
tile_probabilities <- function(p, size, name) {
  s <- sum(p)
  if (s <= 0) return(p)
  a <- floor(s + 1e-9)
  f <- s - a
  if (f < 1e-9) return(p)
  # Bounds that keep both conditional probabilities within [0, 1].
  cap <- pmin(p / f, (1 - p) / (1 - f))
  cap[p <= 0] <- 0
  cap <- pmax(cap, 0)
  if (sum(cap) < 1 - 1e-9) {
    stop_input(sprintf("tile \"%s\" has too few units for its probability sum %s", name,
                 format_number(s)), call. = FALSE, arg = NULL)
  }
  d <- share_with_caps(p, cap)
  q <- if (size > a) p + (1 - f) * d else p - f * d
  pmin(pmax(q, 0), 1)
}

# d_i = min(cap_i, lambda p_i) summing to 1: lambda found over the units
# sorted by cap_i / p_i.
share_with_caps <- function(p, cap) {
  d <- numeric(length(p))
  pos <- which(p > 0)
  if (length(pos) == 0L) return(d)
  ratio <- cap[pos] / p[pos]
  o <- order(ratio, pos)
  r <- ratio[o]
  pp <- p[pos][o]
  cc <- cap[pos][o]
  # With lambda between r[j - 1] and r[j]: units before j capped, the rest p lambda.
  capped <- c(0, cumsum(cc))
  rest <- rev(cumsum(rev(pp)))
  m <- length(o)
  for (j in seq_len(m)) {
    lambda <- (1 - capped[j]) / rest[j]
    if (lambda <= r[j]) break
  }
  lambda <- (1 - capped[j]) / rest[j]
  dd <- pmin(cc, lambda * pp)
  d[pos[o]] <- dd
  d
}
