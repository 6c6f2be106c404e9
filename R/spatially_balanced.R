#' Spatially balanced sampling
#'
#' Draws a sample with inclusion probabilities `prob` that is well spread in
#' the space of the auxiliary variables `x`: units close to each other are
#' rarely selected together. Neighbours are found with a k-d tree over the
#' rows of `x` (squared Euclidean distance), so scale the columns beforehand
#' when they have different units.
#'
#' * `lpm1()`: local pivotal method 1 (pairs of mutual nearest neighbours).
#' * `lpm1s()`: local pivotal method 1 with search, a faster route to mutual
#'   nearest neighbours.
#' * `lpm2()`: local pivotal method 2 (a random unit and one of its nearest
#'   neighbours), the fastest of the local pivotal methods.
#' * `scps()`: spatially correlated Poisson sampling.
#' * `lcps()`: locally correlated Poisson sampling (quadratic in the number of
#'   units; for small populations).
#'
#' The pivotal methods give a fixed sample size when `sum(prob)` is an
#' integer.
#'
#' @inheritParams unequal
#' @param x The auxiliary (spreading) data, one row per unit: a numeric
#'   matrix, a data frame of numeric columns, or a numeric vector for one
#'   dimension. Coordinates of units that are not decided by `prob` alone must
#'   be finite.
#' @param bucket_size The largest number of units in a leaf of the k-d tree,
#'   a positive whole number. It changes speed, not the design.
#' @return An integer vector of the selected unit numbers (1-based),
#'   increasing.
#' @family spatially balanced designs
#' @name spatially_balanced
#' @examples
#' set.seed(3)
#' x <- cbind(runif(100), runif(100))
#' prob <- rep(0.1, 100)
#' lpm2(prob, x)
#' lpm1(prob, x)
#' lpm1s(prob, x)
#' scps(prob, x)
#' lcps(prob, x)
NULL

spatial_design <- function(prob, x, eps, bucket_size, method) {
  .Call(call_spatially_balanced, as_double_vector(prob, "prob"), as_data_matrix(x, "x"),
        as_number(eps, "eps"), as_count(bucket_size, "bucket_size"), method)
}

#' @rdname spatially_balanced
#' @export
lpm1 <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lpm_1")
}

#' @rdname spatially_balanced
#' @export
lpm1s <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lpm_1s")
}

#' @rdname spatially_balanced
#' @export
lpm2 <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lpm_2")
}

#' @rdname spatially_balanced
#' @export
scps <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "scps")
}

#' @rdname spatially_balanced
#' @export
lcps <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lcps")
}

#' Hierarchical spatially balanced sampling
#'
#' Draws one spatially balanced sample with the local pivotal method 2 and
#' splits it into groups of the given sizes, each group itself a spatially
#' balanced sample of what remains. The first group is drawn from the whole
#' sample, the second from what the first left, and so on; the last group is
#' the rest.
#'
#' @inheritParams spatially_balanced
#' @param sizes The group sizes, non-negative whole numbers. They must add up
#'   to `sum(prob)`, which must be an integer (within `eps`).
#' @return A data frame with one row per selected unit and two integer
#'   columns: `unit`, the unit number (1-based), and `group`, the group it
#'   belongs to, numbered from 1 in the order of `sizes`. Rows come group by
#'   group, units increasing within a group.
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(4)
#' x <- cbind(runif(50), runif(50))
#' prob <- rep(0.2, 50)
#' s <- hlpm2(prob, x, sizes = c(4, 6))
#' table(s$group)
hlpm2 <- function(prob, x, sizes, eps = 1e-12, bucket_size = 50) {
  sizes <- as_double_vector(sizes, "sizes")
  if (anyNA(sizes) || any(sizes != round(sizes)) || any(abs(sizes) > .Machine$integer.max)) {
    stop("`sizes` must be whole numbers", call. = FALSE)
  }
  res <- .Call(call_spatially_balanced_hierarchical, as_double_vector(prob, "prob"),
               as_data_matrix(x, "x"), as.integer(sizes), as_number(eps, "eps"),
               as_count(bucket_size, "bucket_size"), "lpm_2")
  data.frame(unit = res[, 1], group = res[, 2] + 1L)
}
