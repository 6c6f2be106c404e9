# Argument generators and outcome checks of the fuzz harness (see fuzz.R).
# Every routine is described by its argument list, in the order R passes
# them, and the shape of its result. A case is made from one seed, so any
# case can be made again from the batch seed and its index.

# ---- the registered routines -----------------------------------------------

# Argument kinds: prob, data, bal_data, eps, bucket, method, max_iter,
# sample_size, sizes, strata, sample, values, neighbours, cells, callback; and for
# the grid of polygons coords, ring_ends, ring_features, lattice, max_points.
fuzz_routines <- list(
  call_balance_deviation = list(args = c("sample", "prob", "data"), result = "per_column",
                                rng = FALSE),
  call_balanced = list(args = c("prob", "bal_data", "eps", "method"), result = "sample",
                       rng = TRUE),
  call_balanced_stratified = list(args = c("prob", "bal_data", "strata", "eps", "method"),
                                  result = "sample", rng = TRUE),
  call_balanced_stratified_joint = list(
    args = c("prob", "data", "bal_data", "strata", "eps", "bucket", "method"),
    result = "sample", rng = TRUE),
  call_doubly_balanced = list(args = c("prob", "data", "bal_data", "eps", "bucket", "method"),
                              result = "sample", rng = TRUE),
  call_doubly_balanced_stratified = list(
    args = c("prob", "data", "bal_data", "strata", "eps", "bucket", "method"),
    result = "sample", rng = TRUE),
  call_joint_inclusion = list(args = c("prob", "sample", "sample_size", "method"),
                              result = "joint", rng = FALSE),
  call_kd_cells = list(args = c("prob", "data", "cells"), result = "cells", rng = FALSE),
  call_local_mean_forms = list(args = c("prob", "data", "neighbours"), result = "forms",
                               rng = FALSE),
  call_local_mean_variance = list(args = c("values", "prob", "data", "neighbours"),
                                  result = "scalar", rng = FALSE),
  call_nearest_unsampled = list(args = c("sample", "data", "neighbours"), result = "nearest",
                                rng = FALSE),
  # The joint probabilities come as a data matrix; the generator's N x d
  # matrices fit only when d = N, so most cases test the size checks.
  call_pairwise_variance = list(args = c("values", "prob", "data", "method"),
                                result = "scalar", rng = FALSE),
  call_pips_from_values = list(args = c("values", "sample_size"), result = "per_value",
                               rng = FALSE),
  call_polygon_grid = list(args = c("coords", "ring_ends", "ring_features", "lattice",
                                    "max_points"), result = "grid", rng = FALSE),
  # Sets the progress function of the calls that follow; the harness only
  # clears it (NULL), so that no other call runs R code of its own.
  call_progress = list(args = "callback", result = "none", rng = FALSE),
  call_spatial_balance_measure = list(args = c("sample", "prob", "data", "method"),
                                      result = "scalar", rng = FALSE),
  call_spatially_balanced = list(args = c("prob", "data", "eps", "bucket", "method"),
                                 result = "sample", rng = TRUE),
  call_spatially_balanced_hierarchical = list(
    args = c("prob", "data", "sizes", "eps", "bucket", "method"), result = "groups", rng = TRUE),
  call_spatially_balanced_prn = list(
    args = c("prob", "data", "prn", "eps", "bucket", "method"), result = "sample", rng = FALSE),
  call_unequal = list(args = c("prob", "eps", "method", "max_iter"), result = "sample",
                      rng = TRUE),
  call_unequal_conditional_poisson = list(args = c("prob", "sample_size", "eps", "max_iter"),
                                          result = "sample", rng = TRUE),
  call_unequal_prn = list(args = c("prob", "prn", "eps", "method"), result = "sample",
                          rng = FALSE)
)

fuzz_methods <- list(
  call_unequal = c("poisson", "cps", "spm", "systematic", "systematic_random_order", "brewer",
                   "pareto", "sampford", "rpm", "random pivotal"),
  call_spatially_balanced = c("lpm_1", "lpm_1s", "lpm_2", "scps", "lcps", "LPM_1", ""),
  call_spatial_balance_measure = c("voronoi", "local", "Voronoi", ""),
  call_unequal_prn = c("pareto", "poisson", "Pareto", ""),
  call_spatially_balanced_prn = c("scps", "lcps", "LCPS", ""),
  call_joint_inclusion = c("poisson", "conditional_poisson", "sampford", "systematic", ""),
  call_pairwise_variance = c("horvitz_thompson", "sen_yates_grundy", "Sen_yates_grundy", ""),
  call_balanced_stratified_joint = c("cube", "lcube", "lcube", ""),
  default = c("", "cube", "local_cube", "x")
)

# ---- the messages the package defines ----------------------------------------

fuzz_num <- "(-?[0-9]+(\\.[0-9]+)?|NaN|inf|-inf)"
fuzz_messages <- c(
  "^Argument `r_[a-z_]+` must be (double|integer|character|function), not [a-zA-Z]+$",
  "^Argument `r_[a-z_]+` must be be length 1 of non-missing value$",
  "^value must be non-negative$", "^value must be positive$",
  "^cannot convert from usize to i32$",
  "^object is not matrix$", "^dimension must be positive$",
  paste0("^invalid range: ", fuzz_num, " must be in the closed range \\[", fuzz_num, ", ",
         fuzz_num, "\\]$"),
  paste0("^invalid value: ", fuzz_num, " cannot be ", fuzz_num, "$"),
  paste0("^value ", fuzz_num, " must be integer$"),
  "^invalid size: [0-9]+ must be [0-9]+$",
  "^slice is empty$", "^option is none$", "^slice contains duplicate elements$",
  "^missing input .+$",
  "^cannot access non-existing index [0-9]+$", "^cannot access out-of-bounds k-index [0-9]+$",
  "^invalid bucket size$",
  "^max iterations \\([0-9]+\\) reached$",
  paste0("^permanent random number [0-9]+ must be in the open range \\(0, 1\\), not ", fuzz_num,
         "$"),
  paste0("^spreading data must be finite: row [0-9]+, column [0-9]+ is ", fuzz_num, "$"),
  paste0("^polygon coordinates must be finite: row [0-9]+, column [0-9]+ is ", fuzz_num, "$"),
  paste0("^balancing data must be finite: row [0-9]+, column [0-9]+ is ", fuzz_num, "$"),
  paste0("^balancing data must stay finite when divided by the probability: row [0-9]+, ",
         "column [0-9]+ gives ", fuzz_num, "$"),
  paste0("^the whole sample has [0-9]+ units but the sizes \\([0-9, .]+\\) add up to [0-9]+: ",
         "eps ", fuzz_num, " decides units within eps of 0 or 1 without a draw; a smaller eps ",
         "keeps the sample size$"),
  paste0("^a group has [0-9]+ units but its size is [0-9]+ \\(sizes [0-9, .]+\\): ",
         "eps ", fuzz_num, " decides units within eps of 0 or 1 without a draw; a smaller eps ",
         "keeps the group sizes$")
)

fuzz_defined <- function(msg) any(vapply(fuzz_messages, grepl, logical(1), x = msg))

# ---- populations -----------------------------------------------------------

fuzz_pick <- function(x) x[[sample.int(length(x), 1L)]]

# Probabilities for N units; `whole` makes their sum a whole number.
fuzz_prob <- function(N, whole = TRUE, moderate = FALSE) {
  kind <- if (moderate) "moderate" else
    fuzz_pick(c("uniform", "uniform", "equal", "with_01", "tiny", "skewed"))
  p <- switch(kind,
    uniform = stats::runif(N),
    moderate = stats::runif(N, 0.05, 0.95),
    equal = rep(fuzz_pick(c(0.5, 0.25, 0.1, 1 / 3)), N),
    with_01 = sample(c(0, 1, 0.5, stats::runif(3)), N, replace = TRUE),
    tiny = stats::runif(N, 0, 0.02),
    skewed = stats::rexp(N)^2
  )
  p <- pmin(pmax(p, 0), 1)
  if (whole && N > 0) {
    n <- max(1, round(sum(p)))
    free <- p > 0 & p < 1
    for (k in 1:20) {
      gap <- n - sum(p)
      if (abs(gap) < 1e-9 || !any(free)) break
      p[free] <- pmin(pmax(p[free] + gap / sum(free), 0), 1)
      free <- p > 0 & p < 1
    }
  }
  p
}

fuzz_data <- function(N, d = sample(1:3, 1L)) {
  kind <- fuzz_pick(c("uniform", "uniform", "grid", "duplicates", "line"))
  x <- switch(kind,
    uniform = stats::runif(N * d),
    grid = as.double(sample(0:4, N * d, replace = TRUE)),
    duplicates = rep(stats::runif(d), each = N),
    line = rep(as.double(seq_len(N)), d)
  )
  matrix(as.double(x), nrow = N, ncol = d)
}

# ---- wild values -------------------------------------------------------------

fuzz_wrong_types <- function() list(NULL, TRUE, "0.5", list(0.5), 1L, 0.5, 1i, as.raw(1),
                                    factor("a"), data.frame(a = 1))

fuzz_wild <- function(kind, ctx) {
  N <- ctx$N
  imax <- .Machine$integer.max
  pool <- switch(kind,
    prob = list(numeric(0), NA_real_, NaN, Inf, -Inf, -0.5, 1.5, 1e308, 1e-308, 0.5, 1, 0,
                c(0.5, NA), c(0.5, 0.5), c(1, 1), rep(0, N), rep(1, N), stats::runif(N),
                c(ctx$prob, 0.5), ctx$prob[-1], as.integer(round(ctx$prob)),
                matrix(ctx$prob, ncol = 2, nrow = length(ctx$prob)),
                replace(ctx$prob, 1, NaN), replace(ctx$prob, 1, -1e-300),
                rep(1e-300, N), rep(1 - 1e-16, N)),
    data = , bal_data = , coords = list(as.double(seq_len(N)), matrix(numeric(0), nrow = N, ncol = 0),
                             fuzz_data(N + 1L), fuzz_data(max(N - 1L, 1L)),
                             replace(fuzz_data(N), 1, NA), replace(fuzz_data(N), 1, NaN),
                             replace(fuzz_data(N), N, Inf), replace(fuzz_data(N), 1, -Inf),
                             matrix(1e308, N, 2), matrix(-1e308, N, 2), matrix(1e-308, N, 2),
                             matrix(0, N, 2), structure(numeric(0), dim = c(0L, 2L)),
                             matrix(1L, N, 2), as.data.frame(fuzz_data(N)),
                             array(stats::runif(N * 4), dim = c(N, 2, 2)),
                             matrix(stats::runif(N * 50), N, 50)),
    eps = list(0, 1, -0.1, 1.5, NaN, NA_real_, Inf, -Inf, 0.1, 0.3, 0.5, 0.999, 1e-300,
               0L, c(0.1, 0.2), numeric(0)),
    bucket = , max_iter = , sample_size = , neighbours = , cells =
      list(0L, 1L, 2L, imax, -1L, -imax, NA_integer_, integer(0), c(1L, 2L), 1, TRUE,
           as.integer(N), as.integer(N + 1L), 3L),
    method = list("", NA_character_, character(0), c("a", "b"), 1,
                  rawToChar(as.raw(c(0x6c, 0xff))), strrep("x", 1000), "lpm_1", "LPM_2",
                  "poisson", "brewer"),
    sizes = , strata = , sample = , ring_ends = , ring_features = list(integer(0), NA_integer_, 0L, -1L, as.integer(N + 1L),
                                       rep(1L, N + 2L), imax, -imax, c(1L, 1L),
                                       as.double(seq_len(N)), factor(seq_len(N)),
                                       sample(seq_len(N)), seq_len(N), 1L),
    prn = list(numeric(0), NA_real_, NaN, 0, 1, -0.5, 1.5, rep(0, N), rep(1, N),
               stats::runif(N + 1L), stats::runif(max(N - 1L, 1L)), replace(stats::runif(N), 1, 1),
               replace(stats::runif(N), N, NaN), rep(0.5, N), rep(1e-300, N)),
    values = list(numeric(0), NA_real_, NaN, Inf, -1, 0, rep(0, N), c(1, NA),
                  rep(1e308, N), rep(1e-308, N), stats::runif(N + 1L), as.integer(seq_len(N))),
    callback = list(0.5, "f", list(function(f) NULL), NA, globalenv(), 1:2),
    lattice = list(numeric(0), c(0, 0, 1, 1), c(0, 0, 0, 1, 0), c(0, 0, 1, -1, 0),
                   c(NaN, 0, 1, 1, 0), c(0, Inf, 1, 1, 0), c(0, 0, 1, 1, 0.5),
                   c(0, 0, 1e-300, 1e-300, 0), c(1e300, -1e300, 1e-3, 1e-3, 1),
                   c(0, 0, 1e300, 1e300, 1), c(0, 0, 1, 1, NA)),
    max_points = list(0, -1, NaN, NA_real_, Inf, 1e12, 2^40 + 1, 3, 0.5, c(1, 2), numeric(0))
  )
  if (stats::runif(1) < 0.15) pool <- fuzz_wrong_types()
  fuzz_pick(pool)
}

# ---- valid values ------------------------------------------------------------

fuzz_valid <- function(kind, ctx, routine) {
  N <- ctx$N
  switch(kind,
    prob = ctx$prob,
    data = ctx$data,
    bal_data = cbind(ctx$prob, ctx$data),
    eps = fuzz_pick(c(1e-12, 1e-12, 1e-12, 0, 1e-9, 0.05, 0.1, 0.3)),
    bucket = fuzz_pick(c(1L, 2L, 5L, 10L, 40L, .Machine$integer.max)),
    method = fuzz_pick(if (is.null(fuzz_methods[[routine]])) fuzz_methods$default else
      fuzz_methods[[routine]]),
    max_iter = fuzz_pick(c(1L, 10L, 1000L)),
    sample_size = as.integer(min(max(round(sum(ctx$prob)), 0), N)),
    sizes = {
      n <- as.integer(round(sum(ctx$prob)))
      k <- sample(1:4, 1L)
      if (n <= 0) rep(0L, k) else as.integer(tabulate(sample.int(k, n, replace = TRUE), k))
    },
    strata = as.integer(sample.int(sample(1:4, 1L), N, replace = TRUE)),
    sample = sort(sample.int(N, sample.int(N, 1L))),
    values = stats::runif(N, 0, 10),
    prn = stats::runif(N),
    neighbours = fuzz_pick(c(1L, 2L, 4L, 8L)),
    cells = fuzz_pick(c(1L, 2L, 5L, 16L, 1000L)),
    callback = NULL,
    # Rings over a soup of vertices: self-crossing, repeated and touching.
    coords = matrix(fuzz_pick(list(stats::runif(2 * N, 0, 100), round(stats::runif(2 * N, 0, 10)))),
                    N, 2),
    # 1 to 4 rings, as many as N says, so that both vectors agree.
    ring_ends = as.integer(sort(c(sample(0:N, N %% 4L, replace = TRUE), N))),
    ring_features = as.integer(sample(1:3, N %% 4L + 1L, replace = TRUE)),
    lattice = c(stats::runif(2, -5, 5), fuzz_pick(c(0.7, 2, 5, 20)), fuzz_pick(c(0.7, 2, 5)),
                fuzz_pick(c(0, 1))),
    max_points = fuzz_pick(c(1e6, 1e6, 100, 0))
  )
}

# One case: the routine's arguments, mostly valid, sometimes with one or two
# replaced by wild values.
fuzz_case <- function(routine, seed) {
  set.seed(seed)
  entry <- fuzz_routines[[routine]]
  N <- fuzz_pick(c(1L, 2L, 3L, 5L, 10L, 20L, 50L, sample(1:300, 1L)))
  ctx <- list(N = N, prob = fuzz_prob(N, whole = stats::runif(1) < 0.85))
  ctx$data <- fuzz_data(N)
  args <- lapply(entry$args, fuzz_valid, ctx = ctx, routine = routine)
  names(args) <- entry$args
  if (stats::runif(1) < 0.45) {
    for (k in sample(entry$args, min(length(entry$args), sample(1:2, 1L)))) {
      v <- fuzz_wild(k, ctx)
      args[k] <- list(v)
    }
  }
  # A huge iteration limit is meant for attempts that can succeed: keep the
  # rest of such a case plausible, so that a long run is a fault, not luck.
  # Elsewhere 10^5 attempts stand for a large limit.
  if (is.integer(args$max_iter) && length(args$max_iter) == 1L && !is.na(args$max_iter) &&
      args$max_iter > 100000L) {
    args$max_iter <- 100000L
  }
  if ("max_iter" %in% entry$args && stats::runif(1) < 0.05) {
    ctx$N <- min(N, 20L)
    ctx$prob <- fuzz_prob(ctx$N, moderate = TRUE)
    args <- lapply(entry$args, fuzz_valid, ctx = ctx, routine = routine)
    names(args) <- entry$args
    args$max_iter <- .Machine$integer.max
  }
  args
}

# ---- outcomes ----------------------------------------------------------------

# The expected shape of a value, or the reason it is not.
fuzz_check_value <- function(value, entry, args) {
  N <- length(args$prob)
  units_ok <- function(v) is.integer(v) && !anyNA(v) && all(v >= 1L & v <= N) && !anyDuplicated(v)
  switch(entry$result,
    sample = if (!is.null(dim(value)) || !units_ok(value)) "not a sample of unit numbers",
    groups = {
      ok <- is.integer(value) && is.matrix(value) && ncol(value) == 2L &&
        nrow(value) == sum(args$sizes) && units_ok(value[, 1]) &&
        all(value[, 2] >= 0L & value[, 2] < length(args$sizes)) && !is.unsorted(value[, 2])
      if (!isTRUE(ok)) "not a group matrix with one row per unit of the sizes"
    },
    forms = {
      ok <- is.double(value) && is.matrix(value) && ncol(value) == 3L &&
        all(value[, 1:2] >= 1 & value[, 1:2] <= N) && !is.unsorted(value[, 1])
      if (!isTRUE(ok)) "not a form matrix of positions and coefficients"
    },
    scalar = if (!is.double(value) || length(value) != 1L) "not one double",
    # The units' matrix of probabilities, or nothing when no sample is accepted.
    joint = {
      m <- length(args$sample)
      ok <- is.double(value) && (length(value) == 0L ||
        (identical(dim(value), c(m, m)) && all(value >= 0 & value <= 1) &&
           isTRUE(all.equal(value, t(value)))))
      if (!isTRUE(ok)) "not a symmetric matrix of probabilities, one row per unit"
    },
    nearest = {
      rows <- if (is.null(dim(args$data))) NA else nrow(args$data)
      ok <- is.double(value) && is.null(dim(value)) &&
        length(value) == 2 * length(args$sample) * args$neighbours &&
        all(value[seq_len(length(value) / 2)] %in% seq_len(rows))
      if (!isTRUE(ok)) "not unit numbers and distances, k per sampled unit"
    },
    none = if (!is.logical(value) || length(value) != 0L) "not logical(0)",
    cells = {
      N <- length(args$prob)
      ok <- is.integer(value) && length(value) == N && all(value >= 1L & value <= N) &&
        all(tabulate(value, max(value)) > 0L)
      if (!isTRUE(ok)) "not one cell per unit, numbered from 1 without gaps"
    },
    grid = {
      ok <- is.double(value) && is.matrix(value) && ncol(value) == 4L &&
        nrow(value) <= args$max_points && all(value[, 3] %in% args$ring_features) &&
        all(value[, 4] %in% c(0, 1)) && !is.unsorted(value[, 3])
      if (!isTRUE(ok)) "not points with their feature and a flag, features in order"
    },
    per_value = if (!is.double(value) || length(value) != length(args$values))
      "not one double per value",
    per_column = {
      d <- args$data
      k <- if (is.null(dim(d)) || nrow(d) == 0) NA else length(d) %/% nrow(d)
      if (!is.double(value) || (!is.na(k) && length(value) != k)) "not one double per column"
    }
  )
}

has_zero_row_data <- function(args) {
  any(vapply(args[intersect(names(args), c("data", "bal_data"))], function(d) {
    is.double(d) && !is.null(dim(d)) && dim(d)[1] == 0L
  }, logical(1)))
}

# Runs one case; returns its outcome class and the message or reason.
fuzz_run_case <- function(routine, args) {
  entry <- fuzz_routines[[routine]]
  if (!exists(".Random.seed", envir = globalenv())) stats::runif(1)
  seed_before <- get(".Random.seed", envir = globalenv())
  warned <- character()
  res <- withCallingHandlers(
    tryCatch(list(value = do.call(.Call, c(list(routine), unname(args),
                                           list(PACKAGE = "marlune")))),
             error = function(e) list(error = conditionMessage(e),
                                      classed = inherits(e, "marlune_error"))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  seed_after <- get(".Random.seed", envir = globalenv())
  seed_same <- identical(seed_before, seed_after)
  outcome <- if (length(warned)) {
    c("warning", warned[1])
  } else if (!is.null(res$error)) {
    msg <- res$error
    if (msg == "panic happened") {
      c(if (has_zero_row_data(args)) "panic_zero_rows" else "panic", msg)
    } else if (!fuzz_defined(msg) || !res$classed) {
      c("undefined_error", msg)
    } else if (startsWith(msg, "Argument `") && !seed_same) {
      c("seed_changed", msg)
    } else {
      c("error", msg)
    }
  } else {
    bad <- fuzz_check_value(res$value, entry, args)
    if (!is.null(bad)) c("bad_shape", bad) else c("value", "")
  }
  if (!entry$rng && !seed_same && outcome[1] %in% c("value", "error"))
    outcome <- c("seed_changed", "a routine without random draws moved the random state")
  outcome
}

# The outcome classes that are faults.
fuzz_faults <- c("panic", "undefined_error", "bad_shape", "seed_changed", "warning", "crash",
                 "hang")

# Runs cases `from`..`to` of a batch; `progress` names a file that holds the
# index of the case under way, so a crash or hang can be traced to it.
fuzz_run_batch <- function(routine, batch_seed, from, to, progress) {
  out <- data.frame(routine = character(), index = integer(), outcome = character(),
                    detail = character())
  rows <- vector("list", to - from + 1L)
  for (i in from:to) {
    writeLines(as.character(i), progress)
    args <- fuzz_case(routine, batch_seed * 100000 + i)
    o <- fuzz_run_case(routine, args)
    rows[[i - from + 1L]] <- c(routine, i, o)
  }
  m <- do.call(rbind, rows)
  data.frame(routine = m[, 1], index = as.integer(m[, 2]), outcome = m[, 3], detail = m[, 4])
}
