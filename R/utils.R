# Coercion of friendly user input into the strict types of the routines.

# A numeric vector (double) from a numeric vector, an integer vector or a
# one-column data frame or matrix.
as_double_vector <- function(x, arg = deparse(substitute(x))) {
  if (is.data.frame(x)) {
    if (ncol(x) != 1L) {
      stop(sprintf("`%s` must be a numeric vector or a one-column data frame", arg), call. = FALSE)
    }
    x <- x[[1L]]
  }
  if (is.matrix(x) && ncol(x) == 1L) x <- as.vector(x)
  if (!(is.numeric(x) || is.logical(x)) || is.factor(x)) {
    stop(sprintf("`%s` must be numeric", arg), call. = FALSE)
  }
  if (!is.double(x)) x <- as.double(x)
  # Dropping attributes copies the vector, so only do it when there are any.
  if (!is.null(attributes(x))) attributes(x) <- NULL
  x
}

# A single whole number as an R integer.
as_count <- function(x, arg = deparse(substitute(x))) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) ||
      abs(x) > .Machine$integer.max) {
    stop(sprintf("`%s` must be a single whole number", arg), call. = FALSE)
  }
  as.integer(x)
}

# A single number as a double.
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
    if (!all(ok)) stop(sprintf("`%s` must have numeric columns only", arg), call. = FALSE)
    x <- as.matrix(x)
  }
  if (is.null(dim(x))) {
    if (!is.numeric(x)) stop(sprintf("`%s` must be a numeric matrix", arg), call. = FALSE)
    x <- matrix(x, ncol = 1L)
  }
  if (!(is.numeric(x) || is.logical(x)) || length(dim(x)) != 2L) {
    stop(sprintf("`%s` must be a numeric matrix", arg), call. = FALSE)
  }
  if (nrow(x) == 0L) stop(sprintf("`%s` must have at least one row", arg), call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}
