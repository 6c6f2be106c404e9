#' Inclusion probabilities proportional to size
#'
#' Computes inclusion probabilities proportional to positive size values for
#' a sample of `n` units. Units whose share would exceed one are given
#' probability one and the remaining sample size is shared among the others
#' in proportion to their sizes, repeatedly, so that the probabilities sum to
#' `n`.
#'
#' @param x Positive size values, one per unit: a numeric or integer vector,
#'   or a one-column data frame.
#' @param n The wanted sample size, a single non-negative whole number. When
#'   `n` exceeds the number of units, every unit gets probability one.
#' @return A double vector of inclusion probabilities, one per unit, each in
#'   \[0, 1\].
#' @family inclusion probabilities
#' @export
#' @examples
#' inclusion_probabilities(c(10, 1, 1), 2)
#' sizes <- c(5L, 12L, 3L, 40L, 8L)
#' p <- inclusion_probabilities(sizes, 3)
#' sum(p)
inclusion_probabilities <- function(x, n) {
  x <- as_double_vector(x)
  n <- as_count(n)
  .Call(call_pips_from_values, x, n)
}
