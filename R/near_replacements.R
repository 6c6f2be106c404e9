# Replacement sites: the nearest unsampled units of each sampled unit.

#' Nearest unsampled units as replacement sites
#'
#' @description
#' For each sampled unit, its `k` nearest units that are not in the sample,
#' nearest first: the replacement sites to visit when a sampled site cannot
#' be (no access, no water, permission refused), as spsurvey's "nearest
#' neighbour" replacements. Distances are Euclidean over the columns of `x`;
#' equal distances are ordered by unit number, so the list never depends on
#' the search. Two sampled units can share a replacement. Coordinates of any
#' magnitude are taken (near the largest double or near 0, where squares
#' would overflow or underflow): they are divided by one power of two first,
#' which changes no distance's rank, and the distances are given in the
#' units of `x`.
#'
#' The alternative that keeps the spread is an over-sample: [hlpm2()] with
#' `sizes = c(n, 1, 1, 1)` draws `n + 3` spread units and numbers the
#' replacements in the order to use them (see [marlune_recipes]). Nearest
#' replacements keep each site's neighbourhood instead, at the cost of
#' inclusion probabilities that are no longer those of the design.
#'
#' Cost: a k-d tree over the unsampled units and one k-nearest search per
#' sampled unit; about a quarter of a second for N = 10^6, n = 1000, k = 3.
#'
#' @param sample The sample: unit numbers, a 0/1 indicator with one value per
#'   unit, or an [hlpm2()] data frame (all its units count as sampled).
#' @param x The spreading data, one row per unit, as the designs take it (a
#'   matrix, a data frame of numeric columns, an `sf` point layer, an
#'   [as_frame()] result); every row must be finite.
#' @param k How many replacements per sampled unit, a whole number from 1 to
#'   the number of unsampled units.
#' @return A data frame with one row per sampled unit and rank: `unit` (the
#'   sampled unit), `replacement` (an unsampled unit), `rank` (1 the
#'   nearest) and `distance`, sampled units in the order of `sample`.
#' @references Stevens, D. L. and Olsen, A. R. (2004). Spatially balanced
#'   sampling of natural resources. *Journal of the American Statistical
#'   Association*, 99(465), 262–278.
#' @family survey bridge
#' @md
#' @export
#' @examples
#' set.seed(4)
#' xy <- cbind(runif(500), runif(500))
#' s <- lpm2(rep(0.02, 500), xy)
#' head(near_replacements(s, xy, k = 2))
near_replacements <- function(sample, x, k = 1) {
  x <- as_spread_matrix(x)
  n_units <- nrow(x)
  units <- as_sample_units(sample, n_units)
  k <- as_count(k, "k", min = 1)
  if (k > n_units - length(units)) {
    stop_input(sprintf("`k` must be at most the number of unsampled units (%d), not %d",
                 n_units - length(units), k), call. = FALSE, arg = "k")
  }
  bad <- first_true(rowSums(!is.finite(x)) > 0)
  if (!is.na(bad)) {
    stop_input(sprintf("`x` must be finite: unit %d is not", bad), call. = FALSE, arg = "x")
  }
  # Squared distances of coordinates near the largest double overflow, and
  # of tiny ones underflow: all columns are then divided by one power of two
  # (exact, and the same for every column so that no distance changes its
  # rank), and the distances multiplied back.
  unit <- distance_scale(x)
  found <- .Call(call_nearest_unsampled, units, if (unit == 1) x else x / unit, k)
  m <- length(units) * k
  data.frame(unit = rep(units, each = k), replacement = as.integer(found[seq_len(m)]),
             rank = rep(seq_len(k), length(units)), distance = found[m + seq_len(m)] * unit)
}

# 1 for coordinates whose squared differences and their sums are normal
# doubles (largest absolute value within 2^-200 to 2^200), else the power of
# two that brings the largest to [1, 2). Values more than 2^1022 below the
# largest then lose bits or become 0: differences that small do not count
# beside the largest anyway, unless all else is equal.
distance_scale <- function(x) {
  top <- if (length(x) == 0L) 0 else max(abs(range(x)))
  if (top == 0 || (top >= 2^-200 && top <= 2^200)) return(1)
  2^floor(log2(top))
}
