#' Local pivotal method 2
#'
#' Draws a sample with inclusion probabilities `prob` that is well spread in
#' the space of the auxiliary variables `x`: units close to each other are
#' rarely selected together. A random undecided unit contests its probability
#' with one of its nearest undecided neighbours until one of them is decided,
#' and so on. The sample size is fixed when `sum(prob)` is a whole number.
#'
#' Choose it as the default spatially balanced design: it is the fastest of
#' the local pivotal methods and spreads as well as the others in practice.
#' Neighbours are found with a k-d tree over the rows of `x` (squared
#' Euclidean distance), so scale the columns beforehand when they have
#' different units.
#'
#' Cost: \eqn{O(N \log N)} time on well-spread data (one neighbour query per
#' contest); about five uniforms per contest.
#'
#' @inheritParams poisson_design
#' @param x The auxiliary (spreading) data, one row per unit: a numeric
#'   matrix, a data frame of numeric columns, or a numeric vector for one
#'   dimension. Coordinates of units that are not decided by `prob` alone must
#'   be finite.
#' @param bucket_size The largest number of units in a leaf of the k-d tree,
#'   a whole number of at least 1. It changes speed, not the sample.
#' @inherit poisson_design return
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514--520.
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(3)
#' x <- cbind(runif(100), runif(100))
#' prob <- rep(0.1, 100)
#' s <- lpm2(prob, x)
#' plot(x, col = "grey", asp = 1)
#' points(x[s, ], pch = 19)
lpm2 <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lpm_2")
}

#' Local pivotal method 1
#'
#' Draws a spatially balanced sample like [lpm2()], but lets only mutual
#' nearest neighbours contest: a random unit and one of its nearest
#' neighbours that has the random unit among its own nearest neighbours.
#' `lpm1s()` finds mutual nearest neighbours faster, by walking from a unit to
#' its neighbour until the pair is mutual. The sample size is fixed when
#' `sum(prob)` is a whole number.
#'
#' Choose them when the slightly stronger spread of mutual pairs is worth the
#' time, `lpm1s()` for larger populations; [lpm2()] is usually as good.
#'
#' Cost: `lpm1()` makes one neighbour query per candidate neighbour and may
#' draw again when no candidate is mutual, roughly \eqn{O(N^2)} in the worst
#' case; `lpm1s()` makes a few queries per contest, close to
#' \eqn{O(N \log N)}.
#'
#' @inheritParams lpm2
#' @inherit poisson_design return
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514--520.
#'
#'   Lisic, J. J. and Cruze, N. B. (2016). Local pivotal methods for large
#'   surveys. *Proceedings of the Fifth International Conference on
#'   Establishment Surveys (ICES-V)*, Geneva.
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(3)
#' x <- cbind(runif(100), runif(100))
#' prob <- rep(0.1, 100)
#' lpm1(prob, x)
#' lpm1s(prob, x)
lpm1 <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lpm_1")
}

#' @rdname lpm1
#' @export
lpm1s <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "lpm_1s")
}

#' Spatially and locally correlated Poisson sampling
#'
#' Decides the units one at a time, each by one uniform as in Poisson
#' sampling, and after each decision moves its surplus or deficit of
#' probability onto its nearest undecided neighbours in `x`, so that nearby
#' decisions are negatively correlated and the sample is spread. `scps()`
#' decides a random undecided unit next; `lcps()` the unit whose weighted
#' neighbourhood is smallest, which spreads the sample even better. The
#' sample size varies little around `sum(prob)`.
#'
#' Choose `scps()` for a well spread sample that tolerates a slightly random
#' size, `lcps()` for the best local balance in small populations (a few
#' thousand units).
#'
#' Cost: `scps()` makes one weighted neighbour query per decision,
#' \eqn{O(N \log N)} on well-spread data; `lcps()` makes one query per
#' undecided unit per decision, \eqn{O(N^2)} queries. One uniform per
#' decision.
#'
#' @inheritParams lpm2
#' @inherit poisson_design return
#' @references Grafström, A. (2012). Spatially correlated Poisson sampling.
#'   *Journal of Statistical Planning and Inference*, 142(1), 139--147.
#'
#'   Prentius, W. and Grafström, A. (2024). How to find the best sampling
#'   design: a new measure of spatial balance. *Environmetrics*, 35(7),
#'   e2878.
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(3)
#' x <- cbind(runif(100), runif(100))
#' prob <- rep(0.1, 100)
#' scps(prob, x)
#' lcps(prob, x)
scps <- function(prob, x, eps = 1e-12, bucket_size = 50) {
  spatial_design(prob, x, eps, bucket_size, "scps")
}

#' @rdname scps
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
#' Choose it for nested samples: a well spread sample of which a well spread
#' part is measured first (a pilot, a first phase, a panel rotation group).
#'
#' Cost: one [lpm2()] run over the `N` units and one more over the `n`
#' selected units per group after the first; the k-d tree is built once.
#'
#' @inheritParams lpm2
#' @param sizes The group sizes, non-negative whole numbers, at least one. They
#'   must add up to `sum(prob)`, which must be a whole number (within `eps`).
#' @return A data frame with one row per selected unit and two integer
#'   columns: `unit`, the unit number (1-based), and `group`, the group it
#'   belongs to, numbered from 1 in the order of `sizes`. Rows come group by
#'   group, units increasing within a group.
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514--520.
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(4)
#' x <- cbind(runif(50), runif(50))
#' prob <- rep(0.2, 50)
#' s <- hlpm2(prob, x, sizes = c(4, 6))
#' s
#' table(s$group)
hlpm2 <- function(prob, x, sizes, eps = 1e-12, bucket_size = 50) {
  prob <- check_prob(prob)
  x <- check_rows(x, length(prob))
  sizes <- as_double_vector(sizes, "sizes")
  if (length(sizes) == 0L) stop("`sizes` must have at least one value", call. = FALSE)
  bad <- first_true(is.na(sizes) | sizes < 0 | sizes != round(sizes) | sizes > .Machine$integer.max)
  if (!is.na(bad)) {
    stop(sprintf("`sizes` must be non-negative whole numbers: value %d is %s", bad,
                 format_number(sizes[bad])), call. = FALSE)
  }
  eps <- check_eps(eps)
  bucket_size <- as_count(bucket_size, "bucket_size", min = 1)
  whole <- check_sum_whole(prob, eps, "hlpm2")
  eps <- whole$eps
  if (sum(sizes) != whole$n) {
    stop(sprintf("`sizes` add up to %s but `sum(prob)` is %s; the groups must share the whole sample",
                 format_number(sum(sizes)), format_number(sum(prob))), call. = FALSE)
  }
  check_finite_rows(x, prob, eps, selected = TRUE)
  res <- .Call(call_spatially_balanced_hierarchical, prob, x, as.integer(sizes), eps,
               bucket_size, "lpm_2")
  data.frame(unit = res[, 1], group = res[, 2] + 1L)
}

spatial_design <- function(prob, x, eps, bucket_size, method) {
  prob <- check_prob(prob)
  x <- check_rows(x, length(prob))
  eps <- check_eps(eps)
  bucket_size <- as_count(bucket_size, "bucket_size", min = 1)
  check_finite_rows(x, prob, eps)
  .Call(call_spatially_balanced, prob, x, eps, bucket_size, method)
}
