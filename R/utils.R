# Checks and coercion shared by the R functions. Every check runs before a
# registered routine is called, names the argument in its message and the
# first bad element, and says what was expected. The routines keep their own
# messages for direct `.Call`; these checks only make sure R users meet the
# argument names they typed.

# ---- Coercion ---------------------------------------------------------------

# A numeric vector (double) from a numeric vector, an integer vector or a
# one-column data frame or matrix. A matrix or data frame with more columns
# is refused instead of being flattened.
as_double_vector <- function(x, arg = deparse(substitute(x))) {
  if (is.data.frame(x)) {
    if (ncol(x) != 1L) {
      stop(sprintf("`%s` must be a numeric vector or a one-column data frame, not a data frame with %d columns",
                   arg, ncol(x)), call. = FALSE)
    }
    x <- x[[1L]]
  }
  if (!is.null(dim(x))) {
    if (length(dim(x)) != 2L || ncol(x) != 1L) {
      stop(sprintf("`%s` must be a numeric vector or a one-column matrix, not an array of dimensions %s",
                   arg, paste(dim(x), collapse = " x ")), call. = FALSE)
    }
    x <- as.vector(x)
  }
  if (!(is.numeric(x) || is.logical(x)) || is.factor(x)) {
    stop(sprintf("`%s` must be numeric, not %s", arg, describe_type(x)), call. = FALSE)
  }
  if (!is.double(x)) x <- as.double(x)
  # Dropping attributes copies the vector, so only do it when there are any.
  if (!is.null(attributes(x))) attributes(x) <- NULL
  x
}

# A single whole number of at least `min` as an R integer.
as_count <- function(x, arg = deparse(substitute(x)), min = 0) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || !is.finite(x) || x != round(x) ||
      abs(x) > .Machine$integer.max) {
    stop(sprintf("`%s` must be a single whole number", arg), call. = FALSE)
  }
  if (x < min) {
    stop(sprintf("`%s` must be at least %s, not %s", arg, format_number(min), format_number(x)),
         call. = FALSE)
  }
  as.integer(x)
}

# A single number (not NA or NaN) as a double.
as_number <- function(x, arg = deparse(substitute(x))) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single number", arg), call. = FALSE)
  }
  as.double(x)
}

# A double matrix with one row per unit from a numeric matrix, a data frame
# of numeric columns or a numeric vector (one column).
as_data_matrix <- function(x, arg = deparse(substitute(x))) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (!all(ok)) {
      stop(sprintf("`%s` must have numeric columns only: column `%s` is %s",
                   arg, names(x)[!ok][1L], describe_type(x[[which(!ok)[1L]]])), call. = FALSE)
    }
    x <- as.matrix(x)
  }
  if (is.null(dim(x))) {
    if (!(is.numeric(x) || is.logical(x))) {
      stop(sprintf("`%s` must be a numeric matrix, not %s", arg, describe_type(x)), call. = FALSE)
    }
    x <- matrix(x, ncol = 1L)
  }
  if (!(is.numeric(x) || is.logical(x)) || length(dim(x)) != 2L) {
    stop(sprintf("`%s` must be a numeric matrix", arg), call. = FALSE)
  }
  if (nrow(x) == 0L) stop(sprintf("`%s` must have at least one row", arg), call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# ---- Checks -----------------------------------------------------------------

# Inclusion probabilities: a double vector without NA, each value in [0, 1].
check_prob <- function(prob, arg = "prob") {
  prob <- as_double_vector(prob, arg)
  bad <- first_true(is.na(prob))
  if (!is.na(bad)) {
    stop(sprintf("`%s` must not be missing: unit %d is %s", arg, bad, format_number(prob[bad])),
         call. = FALSE)
  }
  bad <- first_true(prob < 0 | prob > 1)
  if (!is.na(bad)) {
    stop(sprintf("`%s` must be probabilities in [0, 1]: unit %d is %s", arg, bad,
                 format_number(prob[bad])), call. = FALSE)
  }
  prob
}

# The decision tolerance: a single number in [0, 1). A wide one decides many
# units without a draw, which is rarely meant, so it gives a warning.
check_eps <- function(eps) {
  eps <- as_number(eps, "eps")
  if (eps < 0 || eps >= 1) {
    stop(sprintf("`eps` must be in [0, 1), not %s", format_number(eps)), call. = FALSE)
  }
  warn_wide_eps(eps)
  eps
}

warn_wide_eps <- function(eps) {
  if (eps >= 0.1) {
    warning(sprintf(paste0("`eps` is %s: units with a probability within %s of 0 or 1 are ",
                           "decided without a draw; the default is 1e-12"),
                    format_number(eps), format_number(eps)), call. = FALSE)
  }
  invisible(eps)
}

# Spreading or balancing data with one row per unit: `n` rows. A matrix with
# `n` columns instead is probably transposed, and the message says so.
check_rows <- function(x, n, arg = "x", against = "prob") {
  x <- as_data_matrix(x, arg)
  if (nrow(x) != n) {
    hint <- if (ncol(x) == n) sprintf("; it has %d columns: pass `t(%s)` if units are in columns", n, arg) else ""
    stop(sprintf("`%s` has %d rows but `%s` has %d values%s", arg, nrow(x), against, n, hint),
         call. = FALSE)
  }
  x
}

# Coordinates must be finite for the units a design places in its tree: the
# ones whose probability is strictly between eps and 1 - eps, and with
# `selected = TRUE` also the ones at 1.
check_finite_rows <- function(x, prob, eps, arg = "x", selected = FALSE) {
  if (all(is.finite(x))) return(invisible(x))
  used <- if (selected) prob > eps else prob > eps & prob < 1 - eps
  bad <- which(!is.finite(x) & used, arr.ind = TRUE)
  if (nrow(bad) > 0L) {
    bad <- bad[order(bad[, 1L], bad[, 2L]), , drop = FALSE][1L, ]
    stop(sprintf("`%s` must be finite for units that are not decided by `prob`: unit %d, column %d is %s",
                 arg, bad[[1L]], bad[[2L]], format_number(x[bad[[1L]], bad[[2L]]])), call. = FALSE)
  }
  invisible(x)
}

# A sample of unit numbers of a population of N units: whole numbers from 1
# to N without repeats, as integers. `N_name` says where N comes from, for
# example "`length(prob)`".
check_sample <- function(sample, N, arg = "sample", N_name = "`N`") {
  sample <- as_double_vector(sample, arg)
  bad <- first_true(is.na(sample) | sample != round(sample) | sample < 1 | sample > N)
  if (!is.na(bad)) {
    stop(sprintf("`%s` must hold unit numbers from 1 to %s = %d: value %d is %s", arg, N_name, N, bad,
                 format_number(sample[bad])), call. = FALSE)
  }
  dup <- first_true(duplicated(sample))
  if (!is.na(dup)) {
    stop(sprintf("`%s` must not repeat a unit: value %d repeats unit %s", arg, dup,
                 format_number(sample[dup])), call. = FALSE)
  }
  as.integer(sample)
}

# Designs of fixed size need sum(prob) to be a whole number within eps. A sum
# of many probabilities, such as those of inclusion_probabilities(), misses
# the whole number by rounding, which grows with N and n and soon exceeds the
# default eps; such a sum is accepted, and the rounding bound is the eps
# passed on, so that the routine's own sum check accepts it too. A sum that
# passes with the given eps keeps it, so its samples are unchanged. Returns
# the sample size and the eps to use.
check_sum_whole <- function(prob, eps, design) {
  s <- sum(prob)
  n <- floor(s + 0.5)
  if (s >= n - eps && s <= n + eps) return(list(n = as.integer(n), eps = eps))
  rounding <- min(4 * length(prob) * max(n, 1) * .Machine$double.eps, 1e-3)
  if (abs(s - n) <= rounding / 2) return(list(n = as.integer(n), eps = rounding))
  stop(sprintf(paste0("`sum(prob)` must be a whole number for %s(), the sample size, but it is %s; ",
                      "scale `prob` to the wanted size (for example with inclusion_probabilities()) ",
                      "or choose a design of random size such as poisson_design()"),
               design, format_number(s, 15)), call. = FALSE)
}

# Runs a rejective routine, turning its iteration limit into a message that
# names `max_iter` and says how to go on.
with_iteration_hint <- function(expr, max_iter, what) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (identical(msg, sprintf("max iterations (%d) reached", max_iter))) {
      stop(sprintf(paste0("no %s found in `max_iter` = %d attempts; raise `max_iter` ",
                          "(for example max_iter = %.0f) or check that the wanted size is likely under `prob`"),
                   what, max_iter, min(max_iter * 10, .Machine$integer.max)), call. = FALSE)
    }
    stop(e)
  })
}

# ---- Formatting -------------------------------------------------------------

first_true <- function(x) {
  i <- which(x)
  if (length(i) == 0L) NA_integer_ else i[[1L]]
}

format_number <- function(x, digits = 15) {
  if (is.na(x) && !is.nan(x)) return("NA")
  format(x, digits = digits)
}

describe_type <- function(x) {
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  switch(typeof(x),
         character = "a character vector",
         list = "a list",
         NULL = "NULL",
         paste("of type", typeof(x)))
}
