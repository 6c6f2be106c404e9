#' Convert between unit numbers and 0/1 indicators
#'
#' Every design of this package returns the selected units as increasing
#' 1-based unit numbers (except [hlpm2()], which returns a data frame).
#' Packages such as `sampling` work with indicator vectors instead: one 0 or 1
#' per population unit. `as_indicator()` turns a sample into such a vector and
#' `as_sample()` turns an indicator vector back into unit numbers.
#'
#' Cost: \eqn{O(N)} time and memory.
#'
#' @param sample Unit numbers, whole numbers from 1 to `N`, without
#'   duplicates, in any order (or an [hlpm2()] data frame, or an indicator of
#'   length `N`, which is returned as 0/1 integers).
#' @param N The population size, a single non-negative whole number.
#' @param indicator A vector of 0s and 1s (or `FALSE` and `TRUE`), one per
#'   unit, without missing values.
#' @return `as_indicator()`: an integer vector of length `N`, 1 for the units
#'   in `sample` and 0 for the others. `as_sample()`: an integer vector of the
#'   unit numbers whose indicator is 1, increasing.
#' @references Tillé, Y. (2006). *Sampling Algorithms*. Springer, New York.
#'   Section 2.4 (samples as indicator vectors).
#' @family output helpers
#' @export
#' @examples
#' set.seed(5)
#' prob <- rep(0.3, 10)
#' s <- brewer(prob)
#' ind <- as_indicator(s, length(prob))
#' ind
#' identical(as_sample(ind), s)
#'
#' # A sample of the sampling package, as unit numbers.
#' as_sample(c(0, 1, 1, 0, 0, 1))
as_indicator <- function(sample, N) {
  N <- as_count(N, "N")
  sample <- as_sample_units(sample, N)
  ind <- integer(N)
  ind[sample] <- 1L
  ind
}

#' @rdname as_indicator
#' @export
as_sample <- function(indicator) {
  indicator <- as_double_vector(indicator, "indicator")
  bad <- first_true(is.na(indicator) | (indicator != 0 & indicator != 1))
  if (!is.na(bad)) {
    stop_input(sprintf("`indicator` must hold only 0 and 1: unit %d is %s", bad,
                 format_number(indicator[bad])), arg = "indicator", call. = FALSE)
  }
  which(indicator == 1)
}
