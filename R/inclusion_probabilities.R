#' Inclusion probabilities proportional to size
#'
#' Computes inclusion probabilities proportional to size values for a sample
#' of `n` units: the usual first step before drawing a probability
#' proportional to size (pps) sample with any design of this package.
#'
#' Each unit gets `n * size / sum(size)`. A unit whose share would exceed one
#' gets probability one, and the remaining sample size is shared among the
#' others in proportion to their sizes, repeatedly, so that the probabilities
#' add up to `n`.
#'
#' A size of zero gives probability zero, and the probabilities of the other
#' units are computed among the positive sizes only (plots with no basal area
#' are never sampled). When `n` is at least the number of units with a
#' positive size, each of those units gets probability one. Sizes must be
#' finite and not negative.
#'
#' Cost: a pass over the `N` units for every round of capping, so at most
#' \eqn{O(N^2)} and usually \eqn{O(N)}.
#'
#' @param size Size values, one per unit: a numeric or integer vector, or a
#'   one-column data frame or matrix. They must be finite and not negative.
#' @param n The wanted sample size, a single non-negative whole number.
#' @return A double vector of inclusion probabilities, one per unit, each in
#'   \[0, 1\], adding up to `n` (or to the number of positive sizes, when that
#'   is smaller).
#' @references Särndal, C.-E., Swensson, B. and Wretman, J. (1992). *Model
#'   Assisted Survey Sampling*. Springer, New York. Section 3.6.
#'
#'   Tillé, Y. (2006). *Sampling Algorithms*. Springer, New York. Section 2.10.
#' @family inclusion probabilities
#' @export
#' @examples
#' # Plots of a forest inventory, some without basal area.
#' basal_area <- c(12.5, 0, 30.1, 8.4, 0, 55.0, 21.7, 3.2)
#' p <- inclusion_probabilities(basal_area, 3)
#' p
#' sum(p)
#'
#' # A large unit is capped at one and the others share the rest.
#' inclusion_probabilities(c(10, 1, 1), 2)
inclusion_probabilities <- function(size, n) {
  size <- as_double_vector(size, "size")
  n <- as_count(n, "n")
  bad <- first_true(!is.finite(size))
  if (!is.na(bad)) {
    stop(sprintf("`size` must be finite: unit %d is %s", bad, format_number(size[bad])), call. = FALSE)
  }
  bad <- first_true(size < 0)
  if (!is.na(bad)) {
    stop(sprintf("`size` must not be negative: unit %d is %s", bad, format_number(size[bad])),
         call. = FALSE)
  }
  positive <- size > 0
  if (all(positive)) return(.Call(call_pips_from_values, size, n))
  prob <- numeric(length(size))
  prob[positive] <- .Call(call_pips_from_values, size[positive], n)
  prob
}
