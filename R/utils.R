# Checks and coercion shared by the R functions. Every check runs before a
# registered routine is called, names the argument in its message and the
# first bad element, and says what was expected. The routines keep their own
# messages for direct `.Call`; these checks only make sure R users meet the
# argument names they typed. The whole sums of fixed-size designs are in
# whole_sums.R, the texts of values in messages in format.R.

# ---- Coercion ---------------------------------------------------------------

# A numeric vector (double) from a numeric vector, an integer vector or a
# one-column data frame or matrix. A matrix or data frame with more columns
# is refused instead of being flattened.
as_double_vector <- function(x, arg = deparse(substitute(x))) {
  if (is.data.frame(x)) {
    if (ncol(x) != 1L) {
      stop_input(sprintf("`%s` must be a numeric vector or a one-column data frame, not a data frame with %d columns",
                   arg, ncol(x)), arg = argument_of(arg), call. = FALSE)
    }
    x <- x[[1L]]
  }
  if (!is.null(dim(x))) {
    if (length(dim(x)) != 2L || ncol(x) != 1L) {
      stop_input(sprintf("`%s` must be a numeric vector or a one-column matrix, not an array of dimensions %s",
                   arg, paste(dim(x), collapse = " x ")), arg = argument_of(arg), call. = FALSE)
    }
    x <- as.vector(x)
  }
  if (!(is.numeric(x) || is.logical(x)) || is.factor(x)) {
    stop_input(sprintf("`%s` must be numeric, not %s", arg, describe_type(x)),
               arg = argument_of(arg), call. = FALSE)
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
    stop_input(sprintf("`%s` must be a single whole number", arg),
               arg = argument_of(arg), call. = FALSE)
  }
  if (x < min) {
    stop_input(sprintf("`%s` must be at least %s, not %s", arg, format_number(min), format_number(x)),
         arg = argument_of(arg), call. = FALSE)
  }
  as.integer(x)
}

# A single number (not NA or NaN) as a double.
as_number <- function(x, arg = deparse(substitute(x))) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    stop_input(sprintf("`%s` must be a single number", arg), arg = argument_of(arg), call. = FALSE)
  }
  as.double(x)
}

# A double matrix with one row per unit from a numeric matrix, a data frame
# of numeric columns or a numeric vector (one column).
as_data_matrix <- function(x, arg = deparse(substitute(x))) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (!all(ok)) {
      stop_input(sprintf("`%s` must have numeric columns only: column `%s` is %s",
                   arg, names(x)[!ok][1L], describe_type(x[[which(!ok)[1L]]])),
                 arg = argument_of(arg), call. = FALSE)
    }
    x <- as.matrix(x)
  }
  if (is.null(dim(x))) {
    if (!(is.numeric(x) || is.logical(x))) {
      stop_input(sprintf("`%s` must be a numeric matrix, not %s", arg, describe_type(x)),
                 arg = argument_of(arg), call. = FALSE)
    }
    x <- matrix(x, ncol = 1L)
  }
  if (!(is.numeric(x) || is.logical(x)) || length(dim(x)) != 2L) {
    stop_input(sprintf("`%s` must be a numeric matrix", arg), arg = argument_of(arg), call. = FALSE)
  }
  if (nrow(x) == 0L) stop_input(sprintf("`%s` must have at least one row", arg),
                                arg = argument_of(arg), call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# Spreading data: the matrix of spread_coordinates() (whose methods turn
# matrices, data frames, sf layers and frames into one), checked as
# as_data_matrix() checks it, which copies nothing when a method returns a
# double matrix. Every `x` goes through this; balancing data do not.
as_spread_matrix <- function(x, arg = "x") {
  as_data_matrix(spread_coordinates(x, arg = argument_of(arg)), arg)
}

# ---- The input of a design ----------------------------------------------------

# The input every design checks, checked and coerced once, in this order:
# `prob`, then `x` (spreading data) and `balance` (balancing data, at least
# `balance_columns` columns) with one row per unit, `strata` (as_strata()),
# `eps`; last, with `finite`, the values of `balance` and `x` of the units
# that `prob` does not decide (with `selected`, also those at 1). Returns the
# list of what the routines and draw_by_stratum() take: `prob`, `x`,
# `balance`, `strata` (a factor, or NULL) and `eps`. No data matrix is
# copied: a double matrix is passed on as it is, and the checks that read
# every value (missing, finite) allocate nothing unless they find a bad one.
prepare_design <- function(prob, x = NULL, balance = NULL, strata = NULL, eps = 1e-12,
                           balance_columns = 1L, finite = TRUE, selected = FALSE) {
  prob <- check_prob(prob)
  n_units <- length(prob)
  if (!is.null(x)) x <- check_rows(as_spread_matrix(x), n_units)
  if (!is.null(balance)) {
    balance <- check_balance(balance, prob, balance_columns)
  }
  if (!is.null(strata)) strata <- as_strata(strata, n_units, "strata", "prob")
  eps <- check_eps(eps)
  if (finite) {
    if (!is.null(balance)) check_finite_balance(balance, prob, eps)
    if (!is.null(x)) check_finite_rows(x, prob, eps, selected = selected)
  }
  list(prob = prob, x = x, balance = balance, strata = strata, eps = eps)
}

# ---- Checks -----------------------------------------------------------------

# Inclusion probabilities: a double vector without NA, each value in [0, 1].
# `item` names what the positions are: population units, or the elements of
# a vector given for the sampled units only.
check_prob <- function(prob, arg = "prob", item = "unit") {
  prob <- as_double_vector(prob, arg)
  # min() and max() read the vector without allocating; either is NA or NaN
  # when a value is. Only a vector with a bad value is searched for it.
  if (length(prob) == 0L) return(prob)
  low <- min(prob)
  high <- max(prob)
  if (!is.na(low) && !is.na(high) && low >= 0 && high <= 1) return(prob)
  bad <- first_true(is.na(prob))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must not be missing: %s %d is %s", arg, item, bad, format_number(prob[bad])),
         arg = argument_of(arg), call. = FALSE)
  }
  bad <- first_true(prob < 0 | prob > 1)
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must be probabilities in [0, 1]: %s %d is %s", arg, item, bad,
                 format_number(prob[bad])), arg = argument_of(arg), call. = FALSE)
  }
  prob
}

# Sampled units must have had a chance to be selected: their values are
# divided by their probabilities. `p` holds the probabilities of `units`;
# `item` says whether `units` are population units or the elements of a
# vector given for the sampled units only.
check_sampled_prob <- function(p, units, arg = "prob", item = "unit") {
  bad <- first_true(p <= 0)
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` is 0 for sampled %s %d: a sample cannot hold a unit of probability 0",
                 arg, item, units[bad]), arg = argument_of(arg), call. = FALSE)
  }
  invisible(p)
}

# Values that must be finite (no NA, NaN or infinity).
check_finite_values <- function(x, arg, item = "element") {
  bad <- first_true(!is.finite(x))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must be finite: %s %d is %s", arg, item, bad, format_number(x[bad])),
         arg = argument_of(arg), call. = FALSE)
  }
  invisible(x)
}

# Values that must not be negative.
check_not_negative <- function(x, arg, item = "unit") {
  bad <- first_true(x < 0)
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must not be negative: %s %d is %s", arg, item, bad, format_number(x[bad])),
         arg = argument_of(arg), call. = FALSE)
  }
  invisible(x)
}

# A vector with one value per element of another.
check_lengths <- function(x, arg, n, against = "prob") {
  if (length(x) != n) {
    stop_input(sprintf("`%s` has %d values but `%s` has %d values", arg, length(x), against, n),
         arg = argument_of(arg), call. = FALSE)
  }
  invisible(x)
}

# The number of nearest neighbours of the local mean variance.
check_neighbours <- function(k) {
  k <- as_count(k, "k")
  if (k < 1L) stop_input(sprintf("`k` must be a positive whole number, not %d", k),
                         arg = "k", call. = FALSE)
  k
}

# The decision tolerance: a single number in [0, 0.5). Every probability is
# within 0.5 of 0 or of 1, so an eps of 0.5 or more would decide every unit
# without a draw: it is refused. A wide one below that decides many units
# without a draw, which is rarely meant, so it gives a warning.
check_eps <- function(eps) {
  eps <- as_number(eps, "eps")
  if (eps < 0 || eps >= 1) {
    stop_input(sprintf("`eps` must be in [0, 1), not %s", format_number(eps)),
               arg = "eps", call. = FALSE)
  }
  if (eps >= 0.5) {
    stop_input(sprintf(paste0("`eps` must be below 0.5, not %s: every probability is within %s ",
                              "of 0 or 1, so every unit would be decided without a draw; ",
                              "the default is 1e-12"),
                       format_number(eps), format_number(eps)), arg = "eps", call. = FALSE)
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
  check_row_count(nrow(x), n, arg, against, columns = ncol(x))
  x
}

# `rows` rows against `n` values of `against`; with `columns`, a hint when the
# data look transposed.
check_row_count <- function(rows, n, arg, against = "prob", columns = NA_integer_) {
  if (rows != n) {
    hint <- if (isTRUE(columns == n)) {
      sprintf("; it has %d columns: pass `t(%s)` if units are in columns", n, arg)
    } else {
      ""
    }
    stop_input(sprintf("`%s` has %d rows but `%s` has %d values%s", arg, rows, against, n, hint),
         arg = argument_of(arg), call. = FALSE)
  }
  invisible(rows)
}

# Data values must be finite in the rows that are used: all rows, or with
# `prob` given the units a design places in its tree (those whose probability
# is strictly between eps and 1 - eps, and with `selected = TRUE` also those
# at 1). `item` names what a row is in the message.
check_finite_rows <- function(x, prob = NULL, eps = 0, arg = "x", selected = FALSE,
                              item = "unit") {
  if (all_finite(x)) return(invisible(x))
  if (is.null(prob)) {
    used <- rep(TRUE, nrow(x))
    what <- ""
  } else {
    used <- if (selected) prob > eps else prob > eps & prob < 1 - eps
    what <- " for units that are not decided by `prob`"
  }
  bad <- which(!is.finite(x) & used, arr.ind = TRUE)
  if (nrow(bad) > 0L) {
    bad <- bad[order(bad[, 1L], bad[, 2L]), , drop = FALSE][1L, ]
    stop_input(sprintf("`%s` must be finite%s: %s %d, column %d is %s", arg, what, item,
                 bad[[1L]], bad[[2L]], format_number(x[bad[[1L]], bad[[2L]]])),
               arg = argument_of(arg), call. = FALSE)
  }
  invisible(x)
}

# The unit numbers of a sample, in its order, as integers: from unit numbers
# (whole numbers from 1 to `n_units`, each once), a 0/1 or logical indicator
# of length `n_units` (as other packages return samples), or an hlpm2 data
# frame (its `unit` column). A numeric vector of length `n_units` holding
# only 0 and 1 is read as an indicator: as unit numbers it would repeat unit 1
# or hold a 0.
as_sample_units <- function(sample, n_units, arg = "sample") {
  if (is.data.frame(sample)) {
    if (!"unit" %in% names(sample)) {
      stop_input(sprintf("`%s` is a data frame without a `unit` column", arg),
                 arg = argument_of(arg), call. = FALSE)
    }
    sample <- sample$unit
  }
  if (is.matrix(sample) && ncol(sample) == 1L) sample <- as.vector(sample)
  if (is.factor(sample) || !(is.numeric(sample) || is.logical(sample)) || !is.null(dim(sample))) {
    stop_input(sprintf("`%s` must be unit numbers or a 0/1 indicator of length %d", arg, n_units),
         arg = argument_of(arg), call. = FALSE)
  }
  bad <- first_true(is.na(sample))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must not be NA: element %d is NA", arg, bad),
               arg = argument_of(arg), call. = FALSE)
  }
  if (is.logical(sample)) {
    if (length(sample) != n_units) {
      stop_input(sprintf("`%s` is logical, so it needs one value per unit (%d), not %d", arg, n_units,
                   length(sample)), arg = argument_of(arg), call. = FALSE)
    }
    return(which(sample))
  }
  if (length(sample) == n_units && all(sample == 0 | sample == 1)) {
    return(which(sample == 1))
  }
  bad <- first_true(sample < 1 | sample > n_units | sample != round(sample))
  if (!is.na(bad)) {
    stop_input(sprintf(paste0("`%s` must hold unit numbers from 1 to %d (or be a 0/1 indicator of ",
                        "length %d): element %d is %s"),
                 arg, n_units, n_units, bad, format_number(sample[bad])),
               arg = argument_of(arg), call. = FALSE)
  }
  dup <- first_true(duplicated(sample))
  if (!is.na(dup)) {
    stop_input(sprintf("`%s` lists unit %d twice: elements %d and %d", arg, as.integer(sample[dup]),
                 match(sample[dup], sample), dup), arg = argument_of(arg), call. = FALSE)
  }
  as.integer(sample)
}

# ---- Conditions ---------------------------------------------------------------

# Runs a rejective routine, turning its iteration limit into a message that
# names `max_iter` and says how to go on; the condition keeps its classes.
with_iteration_hint <- function(expr, max_iter, what) {
  tryCatch(expr, marlune_error_max_iterations = function(e) {
    e$message <- sprintf(paste0("no %s found in `max_iter` = %d attempts; raise `max_iter` ",
                                "(for example max_iter = %.0f) or check that the wanted size is ",
                                "likely under `prob`"),
                         what, max_iter, min(max_iter * 10, .Machine$integer.max))
    e$argument <- "max_iter"
    stop(e)
  })
}

# The error `e` of a stratum's (or a tile's, `label`) draw, as the whole
# call reports it: the message names the part; a package condition keeps its
# classes, gains the part's name (field `stratum` or `tile`), and its unit
# becomes the unit number in the whole frame (`units`, the part's unit
# numbers, when known).
in_part <- function(e, label, name, units = NULL) {
  msg <- sprintf("in %s \"%s\": %s", label, name, conditionMessage(e))
  if (!inherits(e, "marlune_error")) return(simpleError(msg))
  e$message <- msg
  e[[label]] <- name
  if (!is.null(e$unit) && !is.null(units) && e$unit <= length(units)) e$unit <- units[[e$unit]]
  e
}

# One of `choices` for the argument `arg`, as match.arg() takes it (the
# whole vector of choices, the default, gives the first; a unique partial
# name is completed), with an error that names the argument.
match_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[1L])
  if (is.character(value) && length(value) == 1L && !is.na(value)) {
    hit <- pmatch(value, choices)
    if (!is.na(hit)) return(choices[hit])
  }
  shown <- if (is.character(value) && length(value) == 1L) sprintf("\"%s\"", value) else
    describe_type(value)
  stop_input(sprintf("`%s` must be one of %s, not %s", arg,
                     paste0("\"", choices, "\"", collapse = ", "), shown), arg = argument_of(arg),
             call. = FALSE)
}

# The error of an R function's own check of its arguments, before any
# routine runs: like stop(..., call. = FALSE), but a condition of class
# marlune_error_argument whose field `argument` is `arg`, the name of the
# argument at fault (NULL for a fault of no one argument, which leaves the
# field out); every check gives it. A condition given alone is raised as it
# is.
stop_input <- function(..., arg, call. = FALSE) {
  args <- list(...)
  if (length(args) == 1L && inherits(args[[1L]], "condition")) stop(args[[1L]])
  msg <- paste0(..., collapse = "")
  cond <- structure(class = c("marlune_error_argument", "marlune_error", "error", "condition"),
                    list(message = msg, call = NULL, kind = "argument"))
  cond$argument <- arg
  stop(cond)
}

# The argument that a label of the messages belongs to: the label of an
# argument is its name; a part of one (`sizes[["a"]]`, `tiles[[2]]$x`) or a
# call of one (`redraw()`) belongs to the name it starts with.
argument_of <- function(label) sub("^([A-Za-z._][A-Za-z0-9._]*).*$", "\\1", label)

# Whether every value of a numeric vector or matrix is finite, without the
# logical copy of the data that is.finite() makes: anyNA() and min() / max()
# read the values in place.
all_finite <- function(x) {
  if (length(x) == 0L) return(TRUE)
  !anyNA(x) && is.finite(min(x)) && is.finite(max(x))
}

# The first position where `x` is TRUE, or NA when there is none.
first_true <- function(x) {
  # any() first: most checks find nothing, and it allocates nothing.
  if (!any(x, na.rm = TRUE)) return(NA_integer_)
  i <- which(x)
  if (length(i) == 0L) NA_integer_ else i[[1L]]
}
