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
#' Euclidean distance). When the columns of `x` are in different units (map
#' coordinates next to a basal area or an elevation), pass
#' [scale_spread()] of them, or the column of largest spread decides the
#' spread alone; plain map coordinates in one unit are best left as they are.
#'
#' Cost: \eqn{O(N \log N)} time on well-spread data (one neighbour query per
#' contest); about five uniforms per contest.
#'
#' @inheritParams poisson_design
#' @param x The auxiliary (spreading) data, one row per unit: a numeric
#'   matrix, a data frame of numeric columns, a numeric vector for one
#'   dimension, or an `sf` / `sfc` layer of POINT geometries (or a data frame
#'   with one geometry column), whose coordinates are taken with
#'   [sf::st_coordinates()]. Polygons or lines are refused: take a point per
#'   unit first with [sf::st_centroid()] or [sf::st_point_on_surface()]. A
#'   long/lat layer gives a warning, as distances in degrees distort the
#'   spread: project it with [sf::st_transform()]. Standardise variables in
#'   different units with [scale_spread()]. Coordinates of units that are not
#'   decided by `prob` alone must be finite.
#' @param bucket_size The largest number of units in a leaf of the k-d tree,
#'   a whole number of at least 1. It changes speed, not the sample.
#' @param strata Optional stratum codes, one per unit: a factor, whole
#'   numbers, texts or logicals. The design is then drawn independently
#'   within each stratum, spread over that stratum's rows of `x` alone, and
#'   the population's unit numbers are returned. Strata are drawn one after
#'   the other in the order of the levels (a factor's levels as given,
#'   increasing numbers, texts in byte order whatever the locale), each
#'   taking its uniforms from R's one random stream where the previous
#'   stratum stopped. For a fixed size in each stratum, its `prob` must sum
#'   to a whole number: compute them with
#'   `inclusion_probabilities(size, n, strata = strata)`. Strata whose sums
#'   are not whole give a warning that names them (an error in [hlpm2()],
#'   whose group sizes must add up to them): their sizes, and the total
#'   size, vary from sample to sample.
#' @inherit poisson_design return
#' @section Coordination:
#' The local pivotal methods take no permanent random numbers (`prn`). A
#' contest between two units needs a uniform of its own, and a unit may
#' contest many times before it is decided: one fixed number per unit would
#' decide several contests, and a number that a unit has survived a contest
#' with is no longer uniform given that contest, so the inclusion
#' probabilities would no longer be `prob`. No way to decide the contests by
#' the units' own numbers that keeps them exact is known. For samples that
#' are spread and coordinated from survey to survey, draw them with [scps()]
#' or [lcps()] and `prn`, where every unit is decided once, by its own number
#' (Grafström and Matei, 2018); see [prn_shift()] for the usual schemes.
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514--520.
#'
#'   Grafström, A. and Matei, A. (2018). Coordination of spatially balanced
#'   samples. *Survey Methodology*, 44(2).
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(3)
#' x <- cbind(runif(100), runif(100))
#' prob <- rep(0.1, 100)
#' s <- lpm2(prob, x)
#' plot(x, col = "grey", asp = 1)
#' points(x[s, ], pch = 19)
#'
#' # Five units in each half of the square, spread within each half.
#' half <- ifelse(x[, 1] < 0.5, "west", "east")
#' p <- inclusion_probabilities(rep(1, 100), c(west = 5, east = 5), strata = half)
#' table(half[lpm2(p, x, strata = half)])
#'
#' # Coordinates in metres and a basal area: standardise both.
#' plots <- data.frame(east = runif(100, 0, 5000), north = runif(100, 0, 5000),
#'                     basal_area = rgamma(100, 4, 0.2))
#' s <- lpm2(prob, scale_spread(plots))
#'
#' # An sf point layer in a projected CRS.
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
#'   lpm2(prob, layer)
#' }
lpm2 <- function(prob, x, eps = 1e-12, bucket_size = 50, strata = NULL, parallel = FALSE) {
  spatial_design(prob, x, eps, bucket_size, "lpm_2", strata, parallel)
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
#' @inheritSection lpm2 Coordination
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
lpm1 <- function(prob, x, eps = 1e-12, bucket_size = 50, strata = NULL, parallel = FALSE) {
  spatial_design(prob, x, eps, bucket_size, "lpm_1", strata, parallel)
}

#' @rdname lpm1
#' @export
lpm1s <- function(prob, x, eps = 1e-12, bucket_size = 50, strata = NULL, parallel = FALSE) {
  spatial_design(prob, x, eps, bucket_size, "lpm_1s", strata, parallel)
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
#' thousand units). With small probabilities, say \eqn{p = n / N} below
#' 0.001 with more than \eqn{10^5} units, choose [lpm2()]: its cost does
#' not grow with \eqn{1 / p}, theirs does.
#'
#' Cost, with \eqn{p} the typical inclusion probability: a decision spreads
#' its surplus over the nearest units whose weights reach 1, about
#' \eqn{1 / p} of them, so `scps()` makes about \eqn{N / p} neighbour
#' updates in all (one weighted query per decision, 10 to 25 ns per update):
#' 1.4 s at \eqn{N = 10^5}, \eqn{n = 100}; 213 s at \eqn{N = 10^6},
#' \eqn{n = 100}, where [lpm2()] takes 2 s. Once the remaining weights of
#' a population or stratum sum to 1 or less (one unit per stratum, say),
#' every decision reaches all its remaining units: 0.7 s for \eqn{n = 1} at
#' \eqn{N = 10^4}. `lcps()` finds again, after each decision, the radii of
#' the units near the decided one, about \eqn{4 / p} units of about
#' \eqn{1 / p} neighbours each: about \eqn{N / p^2} steps in all (1.6 s at
#' \eqn{N = 10^4}, \eqn{n = 100}; 69 s at \eqn{N = 5000}, \eqn{n = 5}).
#' It keeps the units' neighbourhoods, about \eqn{16 / p} bytes per unit,
#' in at most 256 MB, and queries again the units whose neighbourhoods do
#' not fit (same samples, more time). One uniform per decision.
#'
#' @inheritParams lpm2
#' @param prn Optional permanent random numbers: one uniform per unit, each
#'   strictly between 0 and 1, kept with the register from survey to survey
#'   (see [prn_shift()] and [prn_carry()]). A unit that the design would
#'   decide by a draw is then decided by its own number instead (a unit
#'   whose probability its neighbours' surpluses take to 0 or 1 needs none),
#'   and nothing is drawn from R's generator:
#'   `.Random.seed` is left as it was, or absent when it was absent. With
#'   `strata`, each stratum uses its units' numbers.
#' @inherit poisson_design return
#' @section Coordination:
#' With `prn`, a unit is selected when its number is below its probability
#' at the moment it is decided, as in Poisson sampling with permanent random
#' numbers, and its surplus moves to its neighbours as without them. So the
#' inclusion probabilities stay `prob` and the sample stays spread, while
#' surveys that share the numbers select largely the same units (positive
#' coordination) and a survey with `1 - prn` (or [prn_shift()] by one half)
#' largely other units (negative coordination), even when the
#' probabilities have changed in between (Grafström and Matei, 2018).
#'
#' The order in which units are decided must not depend on the numbers
#' themselves, or the probabilities would no longer be kept: `scps()` then
#' decides the units in the order of the rows of `x` (not at random), and
#' `lcps()` takes, among units of equally small neighbourhoods, the first row
#' (not a random one). So two surveys with the same `prob`, `x` and `prn`
#' give the same sample, and the register is best kept in one row order
#' from survey to survey, new units after the others ([prn_carry()] keeps
#' the order of the new frame it is given).
#'
#' As the order of `lcps()` follows the probabilities, it keeps less of the
#' overlap than `scps()` when they change: on a forest frame of 4000 plots
#' whose basal areas grew by up to 20 % (`bench/coordination.R`), `scps()`
#' kept 85 % of the largest expected overlap `sum(pmin(prob1, prob2))` and
#' `lcps()` 63 %, both as well spread as without `prn`. Prefer `scps()` for
#' positive coordination. See `vignette("from-frame-to-estimate")` for a
#' forest inventory over three rounds.
#' @references Grafström, A. (2012). Spatially correlated Poisson sampling.
#'   *Journal of Statistical Planning and Inference*, 142(1), 139--147.
#'
#'   Prentius, W. and Grafström, A. (2024). How to find the best sampling
#'   design: a new measure of spatial balance. *Environmetrics*, 35(7),
#'   e2878.
#'
#'   Grafström, A. and Matei, A. (2018). Coordination of spatially balanced
#'   samples. *Survey Methodology*, 44(2).
#' @family spatially balanced designs
#' @export
#' @examples
#' set.seed(3)
#' x <- cbind(runif(100), runif(100))
#' prob <- rep(0.1, 100)
#' scps(prob, x)
#' lcps(prob, x)
#'
#' # Two surveys of the same plots, coordinated by numbers kept with the
#' # register: the second has other probabilities.
#' u <- runif(100)
#' prob2 <- inclusion_probabilities(runif(100), 10)
#' first <- scps(prob, x, prn = u)
#' length(intersect(first, scps(prob2, x, prn = u)))      # large overlap
#' length(intersect(first, scps(prob2, x, prn = 1 - u)))  # small overlap
#' sum(pmin(prob, prob2))                                  # the largest expected
scps <- function(prob, x, eps = 1e-12, bucket_size = 50, strata = NULL, parallel = FALSE,
                 prn = NULL) {
  spatial_design(prob, x, eps, bucket_size, "scps", strata, parallel, prn = prn)
}

#' @rdname scps
#' @export
lcps <- function(prob, x, eps = 1e-12, bucket_size = 50, strata = NULL, parallel = FALSE,
                 prn = NULL) {
  spatial_design(prob, x, eps, bucket_size, "lcps", strata, parallel, prn = prn)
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
#' Choose it also for an over-sample: `sizes = c(n, m)` gives a main sample
#' of `n` sites (group 1, itself spatially balanced) and `m` replacement
#' sites (group 2) for sites that cannot be visited; with
#' `sizes = c(n, rep(1, m))` every replacement is a group of its own,
#' numbered in the order in which to use them. A unit of the main sample was included with
#' probability `prob * n / (n + m)`: use that for its weight, or the
#' probabilities `prob` of the whole sample of `n + m` when the replacements
#' are measured too.
#'
#' @inheritParams lpm2
#' @param sizes The group sizes, non-negative whole numbers, at least one. They
#'   must add up to `sum(prob)`, which must be a whole number (within `eps`).
#'   With `strata`, the group sizes of every stratum: a list with one such
#'   vector per stratum, or a matrix with one row per stratum, named by
#'   stratum or in the order of the levels; each must add up to its stratum's
#'   `sum(prob)`. Group `g` of the result holds group `g` of every stratum.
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
#'
#' # An over-sample: 8 sites to visit and 2 replacements, in the order to use
#' # them (groups 2 and 3).
#' over <- hlpm2(prob, x, sizes = c(8, 1, 1))
#' over$unit[over$group == 1]   # the main sample
#' over$unit[over$group > 1]    # replacements, first to last
#' weight <- 1 / (prob * 8 / 10) # the main sample's weights
#'
#' # Per stratum: 3 + 2 sites in the west, 4 + 1 in the east.
#' side <- ifelse(x[, 1] < 0.5, "west", "east")
#' p <- inclusion_probabilities(rep(1, 50), c(west = 5, east = 5), strata = side)
#' hlpm2(p, x, sizes = list(west = c(3, 2), east = c(4, 1)), strata = side)
hlpm2 <- function(prob, x, sizes, eps = 1e-12, bucket_size = 50, strata = NULL,
                  parallel = FALSE) {
  input <- prepare_design(prob, x = x, strata = strata, eps = eps, finite = FALSE)
  x <- input$x
  strata <- input$strata
  eps <- input$eps
  sizes <- if (is.null(strata)) {
    check_group_sizes(sizes)
  } else {
    stratum_group_sizes(sizes, levels(strata))
  }
  bucket_size <- as_count(bucket_size, "bucket_size", min = 1)
  draw <- function(p, x, sizes, e) {
    if (sum(sizes) != round(sum(p))) {
      stop_input(sprintf("`sizes` add up to %s but `sum(prob)` is %s; the groups must share the whole sample",
                   format_number(sum(sizes)), format_number(sum(p))), arg = "sizes", call. = FALSE)
    }
    res <- .Call(call_spatially_balanced_hierarchical, p, x, as.integer(sizes), e,
                 bucket_size, "lpm_2")
    data.frame(unit = res[, 1], group = res[, 2] + 1L)
  }
  run_design(input, draw, parallel, n = sizes, whole = "hlpm2",
             check = function(p) check_finite_rows(x, p, eps, selected = TRUE))
}

# Group sizes of hlpm2(): non-negative whole numbers, at least one.
check_group_sizes <- function(sizes, arg = "sizes") {
  sizes <- as_double_vector(sizes, arg)
  if (length(sizes) == 0L) stop_input(sprintf("`%s` must have at least one value", arg),
                                      arg = argument_of(arg), call. = FALSE)
  bad <- first_true(is.na(sizes) | sizes < 0 | sizes != round(sizes) | sizes > .Machine$integer.max)
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must be non-negative whole numbers: value %d is %s", arg, bad,
                 format_number(sizes[bad])), arg = argument_of(arg), call. = FALSE)
  }
  sizes
}

# Group sizes per stratum, as a list in the order of `levels`: from a list of
# group-size vectors or a matrix with one row per stratum, named by stratum
# (any order) or in level order.
stratum_group_sizes <- function(sizes, levels) {
  if (is.matrix(sizes)) {
    names <- rownames(sizes)
    sizes <- lapply(seq_len(nrow(sizes)), function(i) sizes[i, ])
    names(sizes) <- names
  }
  if (!is.list(sizes) || is.data.frame(sizes)) {
    stop_input(paste0("`sizes` must give the group sizes of every stratum with `strata`: a list with ",
                "one vector per stratum or a matrix with one row per stratum"),
               arg = "sizes", call. = FALSE)
  }
  # The same name and order rules as the sample sizes of the strata.
  order <- stratum_sizes(stats::setNames(seq_along(sizes), names(sizes)), levels, "sizes")
  sizes <- sizes[order]
  for (h in seq_along(sizes)) {
    sizes[[h]] <- check_group_sizes(sizes[[h]], sprintf("sizes[[\"%s\"]]", levels[h]))
  }
  names(sizes) <- levels
  sizes
}

# The spread designs of one routine (`method`); scps and lcps also with
# permanent random numbers.
spatial_design <- function(prob, x, eps, bucket_size, method, strata = NULL, parallel = FALSE,
                           prn = NULL) {
  input <- prepare_design(prob, x = x, strata = strata, eps = eps)
  bucket_size <- as_count(bucket_size, "bucket_size", min = 1)
  draw <- if (is.null(prn)) {
    function(p, x, e) .Call(call_spatially_balanced, p, x, e, bucket_size, method)
  } else {
    function(p, x, u, e) .Call(call_spatially_balanced_prn, p, x, u, e, bucket_size, method)
  }
  run_design(input, draw, parallel, prn = prn, fractional = paste0(
    "their sizes vary between the whole numbers around their sums, and so does the total ",
    "sample size"))
}
