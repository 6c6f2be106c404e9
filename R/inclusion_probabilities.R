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
#' With `strata`, the probabilities are computed within each stratum for
#' `n[h]` units in stratum `h`, so that each stratum's probabilities add up
#' to its own sample size: the input that the `strata` argument of every
#' design expects. `n` then holds one size per stratum, named by stratum (in
#' any order) or unnamed in the order of the levels (see the designs'
#' `strata`).
#'
#' With `certain`, the given units (legacy sites to keep in a new sample)
#' get probability one and count towards `n` (towards their stratum's `n`
#' with `strata`); the other units share the remaining sample size in
#' proportion to their sizes, so the probabilities still add up to `n`. The
#' sizes of the certain units are not used and may be missing.
#'
#' Cost: a pass over the `N` units for every round of capping, so at most
#' \eqn{O(N^2)} and usually \eqn{O(N)}.
#'
#' @param size Size values, one per unit: a numeric or integer vector, or a
#'   one-column data frame or matrix. They must be finite and not negative
#'   (except for the units in `certain`).
#' @param n The wanted sample size, a single non-negative whole number of at
#'   most the number of units; with `strata`, one such number per stratum,
#'   named by stratum or in the order of the levels.
#' @param strata Optional stratum codes, one per unit: a factor, integer codes
#'   or texts. The probabilities are then computed stratum by stratum.
#' @param certain Optional units to keep with probability one: unit numbers,
#'   or a 0/1 or logical indicator with one value per unit.
#' @return A double vector of inclusion probabilities, one per unit, each in
#'   \[0, 1\], adding up to `n` (or to the number of positive sizes, when that
#'   is smaller); with `strata`, adding up to `n[h]` within stratum `h`.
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
#'
#' # Two plots per region, and plot 2 kept as a legacy site.
#' region <- c("east", "east", "east", "west", "west", "west", "west", "east")
#' p <- inclusion_probabilities(basal_area, c(east = 2, west = 2), strata = region,
#'                              certain = 2)
#' tapply(p, region, sum)
inclusion_probabilities <- function(size, n, strata = NULL, certain = NULL) {
  size <- as_double_vector(size, "size")
  fixed <- rep(FALSE, length(size))
  if (!is.null(certain)) fixed[as_sample_units(certain, length(size), "certain")] <- TRUE
  # Sizes of certain units are not used: check the others only.
  checked <- replace(size, fixed, 0)
  check_finite_values(checked, "size", "unit")
  check_not_negative(checked, "size", "unit")
  if (is.null(strata)) {
    n <- as_count(n, "n")
    if (n > length(size)) {
      stop_input(sprintf(paste0("`n` must be at most the number of units (%d), not %d: a sample ",
                                "without replacement holds each unit at most once"),
                         length(size), n), arg = "n", call. = FALSE)
    }
    if (sum(fixed) > n) {
      stop_input(sprintf("`certain` has %d units but `n` is %d: keep at most `n` units", sum(fixed), n),
           arg = "certain", call. = FALSE)
    }
    return(pps_probabilities(size, n, fixed))
  }
  strata <- as_strata(strata, length(size), "strata", "size")
  units <- split(seq_along(size), strata)
  n <- stratum_sizes(n, names(units))
  prob <- numeric(length(size))
  for (h in seq_along(units)) {
    idx <- units[[h]]
    k <- sum(fixed[idx])
    if (k > n[h]) {
      stop_input(sprintf("`certain` has %d units in stratum \"%s\" but `n` is %d there",
                   k, names(units)[h], n[h]), arg = "certain", call. = FALSE)
    }
    open <- sum(fixed[idx] | size[idx] > 0)
    if (n[h] > open) {
      stop_input(sprintf("stratum \"%s\" has %d units that can be selected (size above 0 or certain) but `n` is %d there",
                   names(units)[h], open, n[h]), arg = NULL, call. = FALSE)
    }
    prob[idx] <- pps_probabilities(size[idx], n[h], fixed[idx])
  }
  prob
}

# Units flagged in `fixed` get 1; the others share n - k in proportion to
# their sizes through the registered routine, among the positive sizes (a
# size of 0 gives probability 0).
pps_probabilities <- function(size, n, fixed) {
  rest <- !fixed & size > 0
  if (all(rest)) return(.Call(call_pips_from_values, size, n))
  prob <- as.double(fixed)
  if (any(rest)) prob[rest] <- .Call(call_pips_from_values, size[rest], as.integer(n - sum(fixed)))
  prob
}
