#' Survey design object for a drawn sample
#'
#' @description
#' Builds the [survey::svydesign()] object of a sample drawn from the
#' population frame `data`, so that the `survey` package's estimators
#' ([survey::svytotal()], [survey::svymean()], [survey::svyby()], ...) can be
#' used on it directly. The design has the sampled rows of `data`, their
#' inclusion probabilities `prob[sample]`, and a finite population correction
#' given by those probabilities.
#'
#' @details
#' The `survey` package estimates variances from the first-order inclusion
#' probabilities with an approximation of the joint ones, chosen by `design`:
#'
#' * `"fixed_size"`: Brewer's approximation (`pps = "brewer"`, with the
#'   inclusion probabilities as `fpc`), for designs of fixed size with unequal
#'   probabilities and high entropy: [brewer()], [sampford()], [pareto()],
#'   [conditional_poisson()], [systematic_random_order()], [rpm()], [cps()].
#'   With equal probabilities it is the usual variance of simple random
#'   sampling without replacement.
#' * `"spatially_balanced"`: the same Brewer approximation, for [lpm1()],
#'   [lpm1s()], [lpm2()], [scps()], [lcps()] and the groups of [hlpm2()]. The
#'   joint inclusion probabilities of these designs are not available, and
#'   `survey` offers no estimator that uses the spread of the sample; Brewer's
#'   approximation treats the sample as one of a fixed-size design without
#'   spread, which usually overstates the variance of a well spread sample.
#'   For a total, prefer [estimate_total()] with the spreading data `x`,
#'   which uses `local_mean_variance()`.
#' * `"poisson"`: independent selections (Poisson sampling, random sample
#'   size), with the exact joint probabilities \eqn{\pi_i\pi_j}{p[i] p[j]}
#'   (`pps = survey::poisson_sampling(prob[sample])`).
#'
#' Units of probability 1 (legacy sites kept with the `certain` argument of
#' [inclusion_probabilities()]) form a stratum of their own in the fixed-size
#' families (within their stratum, with `strata`): they are in every sample
#' and add nothing to the variance, which Brewer's approximation would
#' otherwise not see.
#'
#' Balanced designs (the cube method) are of fixed size when `sum(prob)` is
#' a whole number; `"fixed_size"` gives them Brewer's approximation too, which
#' ignores what the balancing gains.
#'
#' Systematic sampling in unit order ([systematic()]) has joint
#' probabilities of zero and no unbiased variance estimator; `"fixed_size"`
#' then gives the variance of a random-order design.
#'
#' `data` is the population frame, one row per unit; the geometry of an `sf`
#' layer is dropped from the design's variables (use [sampled_frame()] to
#' keep it).
#'
#' @param data The population frame: a data frame or an `sf` layer with one
#'   row per unit.
#' @param sample The sample: unit numbers (1-based, as every design of this
#'   package returns them), a 0/1 or logical indicator with one element per
#'   population unit (as other packages return samples), or the data frame
#'   that [hlpm2()] returns (its `unit` column).
#' @param prob The inclusion probabilities of the design, one per population
#'   unit (the rows of `data`), as the design was given them.
#' @param design The design family, which decides the variance
#'   approximation: `"fixed_size"`, `"spatially_balanced"` or `"poisson"`
#'   (see Details).
#' @param strata Optional stratum codes, one per unit of `data`, for a sample
#'   drawn independently within strata (the `strata` given to the design).
#' @param ... Further arguments passed to [survey::svydesign()].
#' @return A `survey.design` object (from [survey::svydesign()]) with one row
#'   per sampled unit, in the order of `sample`.
#' @references Brewer, K. R. W. (2002). *Combined Survey Sampling Inference:
#'   Weighing Basu's Elephants*. Arnold, London.
#'
#'   Lumley, T. (2004). Analysis of complex survey samples. *Journal of
#'   Statistical Software*, 9(8), 1–19.
#' @family survey bridge
#' @md
#' @export
#' @examples
#' if (requireNamespace("survey", quietly = TRUE)) {
#'   set.seed(6)
#'   frame <- data.frame(area = runif(300, 1, 10))
#'   frame$volume <- 20 * frame$area + rnorm(300, 0, 10)
#'   prob <- inclusion_probabilities(frame$area, 30)
#'   s <- sampford(prob)
#'   d <- as_svydesign(frame, s, prob)
#'   survey::svytotal(~volume, d)
#'   # A spatially balanced sample, given as a 0/1 indicator
#'   xy <- cbind(runif(300), runif(300))
#'   s01 <- as.integer(seq_len(300) %in% lpm2(prob, xy))
#'   survey::svymean(~volume, as_svydesign(frame, s01, prob, design = "spatially_balanced"))
#' }
as_svydesign <- function(data, sample, prob, design = c("fixed_size", "spatially_balanced", "poisson"),
                         strata = NULL, ...) {
  if (!requireNamespace("survey", quietly = TRUE)) {
    stop("`as_svydesign()` needs the survey package: install it first", call. = FALSE)
  }
  design <- match.arg(design)
  frame <- sampled_rows(data, sample, prob)
  rows <- frame$rows
  if (inherits(rows, "sf")) rows <- sf::st_drop_geometry(rows)
  geometry <- vapply(rows, function(col) inherits(col, "sfc"), logical(1))
  if (any(geometry)) rows <- rows[!geometry]
  p <- frame$prob
  if (!is.null(strata)) {
    strata <- as_strata(strata, length(frame$all_prob), "strata", "prob")[frame$units]
  }
  if (design == "poisson") {
    survey::svydesign(ids = ~1, probs = p, strata = strata, data = rows,
                      pps = survey::poisson_sampling(p), ...)
  } else {
    if (is.null(strata)) {
      total <- sum(frame$all_prob)
      if (abs(total - length(p)) > 1e-6) {
        warning(sprintf(paste0(
          "`sample` has %d units but `prob` sums to %s: a design of fixed size draws ",
          "sum(prob) units. For a design of random size use `design = \"poisson\"`"),
          length(p), format_number(total)), call. = FALSE)
      }
    }
    # Units of probability 1 go to a stratum of their own (within their
    # stratum), where they add nothing to the variance; next to the others,
    # Brewer's approximation would count them as random.
    certain <- p >= 1
    if (any(certain) && !all(certain)) {
      kind <- ifelse(certain, "certain", "sampled")
      strata <- if (is.null(strata)) factor(kind) else interaction(strata, kind, drop = TRUE)
    }
    survey::svydesign(ids = ~1, probs = p, fpc = p, strata = strata, data = rows,
                      pps = "brewer", ...)
  }
}

#' Horvitz-Thompson total with a variance estimate
#'
#' @description
#' Estimates the population total of a study variable from one sample with
#' the Horvitz-Thompson estimator
#' \eqn{\hat Y = \sum_{i \in s} y_i/\pi_i}{Y = sum(y / p)},
#' and its standard error with a variance estimator that fits the design:
#'
#' * `"local_mean"` (the default when the spreading data `x` are given): the
#'   local mean variance estimator `local_mean_variance()` for spatially
#'   balanced samples ([lpm2()], [scps()], ...), which compares each expanded
#'   value \eqn{y_i/\pi_i}{y / p} with the mean over the unit and its `k` nearest
#'   sampled neighbours in `x`. It uses the spread of the sample and is often much
#'   smaller than the approximations below when `y` varies smoothly in `x`.
#'   Give `x` only for samples that were spread in `x`: for a design without
#'   spread (such as [brewer()]) it understates the variance, as neighbours
#'   then differ less than random pairs of sampled units do
#'   (`bench/variance_monte_carlo.R` compares them).
#' * `"deville"` (the default otherwise): Deville's approximation for designs
#'   of fixed size and high entropy, which needs only the first-order
#'   probabilities. With \eqn{a_i = 1 - \pi_i}{a = 1 - p} over the sampled units,
#'   \deqn{\hat V = \frac{1}{1 - \sum_{i\in s} c_i^2} \sum_{i \in s} a_i
#'   \left(\frac{y_i}{\pi_i} - \sum_{j \in s} c_j \frac{y_j}{\pi_j}\right)^2,
#'   \qquad c_i = \frac{a_i}{\sum_{j \in s} a_j}}{V = sum(a * (y / p -
#'   sum(c * y / p))^2) / (1 - sum(c^2)), c = a / sum(a)}
#'   (Deville 1999; Tillé 2006).
#'   Units with probability 1 contribute nothing; when every sampled unit has
#'   probability 1 the variance is 0, and with a single uncertain unit it
#'   cannot be estimated (`NaN`).
#' * `"poisson"`: the unbiased estimator of Poisson sampling (independent
#'   selections), \eqn{\sum_{i \in s} (1 - \pi_i) y_i^2 / \pi_i^2}{sum((1 - p) * (y / p)^2)}.
#'
#' Units of probability 1 (such as the legacy sites kept with the `certain`
#' argument of [inclusion_probabilities()]) are in every sample: they add
#' their values to the total and nothing to its variance, and the local mean
#' variance is computed over the other sampled units (next to them, a
#' certain unit's unexpanded value would look like a large local deviation).
#'
#' With `strata` (the codes the sample was drawn with, one per population
#' unit), the variance is estimated within each stratum and the strata's
#' variances are added: a sample drawn independently per stratum varies only
#' within strata. Without it, the local mean variance compares neighbours
#' across stratum borders, which usually overstates the variance.
#'
#' @param y The study variable of the sampled units, in the order of
#'   `sample`: a numeric vector without missing values.
#' @param x Optional spreading data of the population, one row per unit, as
#'   the spatially balanced designs take them (a matrix, a data frame of
#'   numeric columns, a vector, or an `sf` point layer). The rows of the
#'   sampled units are used.
#' @param variance The variance estimator: `"auto"` (local mean when `x` is
#'   given, Deville's otherwise), `"local_mean"`, `"deville"` or `"poisson"`.
#' @param k The number of nearest neighbours of the local mean variance, a
#'   positive whole number.
#' @param strata Optional stratum codes, one per population unit, as given to
#'   the design: the variance is then estimated within each stratum and added
#'   over the strata.
#' @inheritParams as_svydesign
#' @return A data frame with one row and the columns `estimate` (the
#'   Horvitz-Thompson total), `se` (the square root of the variance
#'   estimate) and `method` (the variance estimator used: `"local_mean"`,
#'   `"deville"` or `"poisson"`).
#' @references Deville, J.-C. (1999). Variance estimation for complex
#'   statistics and estimators: linearization and residual techniques.
#'   *Survey Methodology*, 25(2), 193–203.
#'
#'   Tillé, Y. (2006). *Sampling Algorithms*. Springer, New York.
#'
#'   Stevens, D. L. and Olsen, A. R. (2003). Variance estimation for
#'   spatially balanced samples of environmental resources.
#'   *Environmetrics*, 14(6), 593–610.
#'
#'   Grafström, A., Lundström, N. L. P. and Schelin, L. (2012). Spatially
#'   balanced sampling through the pivotal method. *Biometrics*, 68(2),
#'   514–520.
#' @family survey bridge
#' @md
#' @export
#' @examples
#' set.seed(7)
#' size <- runif(500, 1, 5)
#' y <- 3 * size + rnorm(500)
#' prob <- inclusion_probabilities(size, 40)
#' s <- brewer(prob)
#' estimate_total(y[s], s, prob)
#' sum(y)
#' # A sample given as a 0/1 indicator
#' estimate_total(y[s], as.integer(seq_along(y) %in% s), prob)
estimate_total <- function(y, sample, prob, x = NULL,
                           variance = c("auto", "local_mean", "deville", "poisson"), k = 4,
                           strata = NULL) {
  variance <- match.arg(variance)
  prob <- check_prob(prob)
  units <- as_sample_units(sample, length(prob))
  y <- as_double_vector(y, "y")
  if (length(y) != length(units)) {
    hint <- if (length(y) == length(prob)) {
      "; give `y` for the sampled units only, e.g. `y[sample]`"
    } else {
      ""
    }
    stop(sprintf("`y` has %d values but `sample` has %d units%s", length(y), length(units), hint),
         call. = FALSE)
  }
  check_finite_values(y, "y")
  p <- prob[units]
  check_sampled_prob(p, units)
  if (variance == "auto") variance <- if (is.null(x)) "deville" else "local_mean"
  if (variance == "local_mean") {
    if (is.null(x)) stop("`variance = \"local_mean\"` needs the spreading data `x`", call. = FALSE)
    x <- check_rows(as_spread_matrix(x), length(prob))[units, , drop = FALSE]
    bad <- first_true(rowSums(!is.finite(x)) > 0)
    if (!is.na(bad)) {
      stop(sprintf("`x` must be finite for the sampled units: unit %d is not", units[bad]),
           call. = FALSE)
    }
    k <- check_neighbours(k)
  }
  groups <- if (is.null(strata)) {
    list(seq_along(units))
  } else {
    unname(split(seq_along(units), as_strata(strata, length(prob), "strata", "prob")[units]))
  }
  v <- 0
  for (g in groups) {
    v <- v + switch(variance,
      deville = deville_approximation(y[g], p[g]),
      poisson = sum((1 - p[g]) * (y[g] / p[g])^2),
      local_mean = {
        # Certain units are not random: they add nothing to the variance.
        g <- g[p[g] < 1]
        if (length(g) == 0L) 0 else local_mean_variance(y[g], p[g], x[g, , drop = FALSE], k = k)
      })
  }
  data.frame(estimate = sum(y / p), se = sqrt(v), method = variance, stringsAsFactors = FALSE)
}

#' The sampled rows of a frame, with weights
#'
#' @description
#' Returns the rows of the population frame `data` that are in the sample,
#' in the order of `sample`, with the unit number, the inclusion probability
#' and the design weight as columns: the list a field crew visits, or the
#' layer to map in a GIS. An `sf` layer stays an `sf` layer with its
#' geometry and CRS, ready for [sf::st_write()].
#'
#' For an over-sample drawn with [hlpm2()], pass its data frame as `sample`:
#' the rows then come group by group and a `group` column says which group
#' (1 the main sample, 2 and further the replacements) each unit belongs to.
#'
#' A raster frame of [as_frame()] and its point frames of polygons and lines
#' are frames like any other. The result has `print()`, `summary()` and
#' `plot()` methods ([marlune_sample]): sizes by stratum, the weights against
#' the population size, the spatial balance, and a map of the sample.
#'
#' @inheritParams as_svydesign
#' @param strata Optional stratum codes, one per unit of `data`, as the design
#'   took them: `summary()` then gives sizes and weights by stratum.
#' @return `data[units, ]` (a data frame, or an `sf` layer) with the columns
#'   `unit` (the unit number in `data`), `group` (only when `sample` is an
#'   [hlpm2()] data frame), `prob` (the inclusion probability) and `weight`
#'   (the design weight, `1 / prob`) added after the columns of `data`
#'   (before an `sf` geometry column), of class `marlune_sample` in front of
#'   the classes of `data`.
#' @references Horvitz, D. G. and Thompson, D. J. (1952). A generalization of
#'   sampling without replacement from a finite universe. *Journal of the
#'   American Statistical Association*, 47(260), 663–685.
#' @family survey bridge
#' @md
#' @export
#' @examples
#' set.seed(8)
#' plots <- data.frame(id = sprintf("P%03d", 1:100), east = runif(100, 0, 1000),
#'                     north = runif(100, 0, 1000))
#' prob <- rep(0.1, 100)
#' s <- lpm2(prob, plots[c("east", "north")])
#' sampled_frame(plots, s, prob)
sampled_frame <- function(data, sample, prob, strata = NULL) {
  frame <- sampled_rows(data, sample, prob)
  rows <- frame$rows
  clash <- intersect(c("unit", if (!is.null(frame$group)) "group", "prob", "weight"), names(rows))
  if (length(clash) > 0L) {
    stop(sprintf("`data` already has a column `%s`: rename it first", clash[1L]), call. = FALSE)
  }
  rows[["unit"]] <- frame$units
  if (!is.null(frame$group)) rows[["group"]] <- frame$group
  rows[["prob"]] <- frame$prob
  rows[["weight"]] <- 1 / frame$prob
  if (inherits(rows, "sf")) {
    geometry <- attr(rows, "sf_column")
    rows <- rows[c(setdiff(names(rows), geometry), geometry)]
  }
  as_marlune_sample(rows, data, frame$all_prob, strata)
}

# The sampled rows of `data` with their probabilities: checks `data`, `prob`
# and `sample` against each other and returns a list with `rows`, `units`,
# `prob` (the sampled units'), `all_prob` and `group` (for an hlpm2 data
# frame, else NULL).
sampled_rows <- function(data, sample, prob) {
  if (!is.data.frame(data)) {
    stop(sprintf("`data` must be a data frame or an sf layer, not %s", class(data)[1L]),
         call. = FALSE)
  }
  # Rows of an sf layer are taken with sf's own method, which keeps it a layer.
  if (inherits(data, "sf") && !requireNamespace("sf", quietly = TRUE)) {
    stop("`data` is an sf layer: install the sf package to use it", call. = FALSE)
  }
  prob <- check_prob(prob)
  check_row_count(nrow(data), length(prob), "data")
  units <- as_sample_units(sample, length(prob))
  group <- if (is.data.frame(sample) && "group" %in% names(sample)) as.integer(sample$group)
  check_sampled_prob(prob[units], units)
  list(rows = data[units, , drop = FALSE], units = units, prob = prob[units], all_prob = prob,
       group = group)
}

# Deville's variance approximation from the first-order probabilities of the
# sampled units.
deville_approximation <- function(y, p) {
  a <- 1 - p
  s <- sum(a)
  if (s == 0) return(0)
  w <- y / p
  mean_w <- sum(a * w) / s
  sum(a * (w - mean_w)^2) / (1 - sum(a^2) / s^2)
}
