#' Recipes: from an sf layer to estimates, strata, legacy sites, over-samples
#'
#' @description
#' Worked routes through the package for the tasks of a spatial survey, each
#' without glue code (the examples below run them on a population they
#' build):
#'
#' 1. **From an `sf` layer to an estimate.** Every spreading argument `x`
#'    accepts an `sf` point layer (its coordinates are used; project
#'    long/lat data first with [sf::st_transform()]). [as_frame()] makes
#'    units of rasters (one per cell), polygons (grid points inside) and
#'    lines (points along them).
#'    [sampled_frame()] gives the field list with weights, geometry kept;
#'    [estimate_total()] the Horvitz-Thompson total with the local mean
#'    variance; [as_svydesign()] the `survey` design for everything else.
#' 2. **Variables in different units.** Spread on [scale_spread()] of the
#'    variables, so that no variable dominates the distances.
#' 3. **Strata.** The `strata` argument of [inclusion_probabilities()], with
#'    `n` named by stratum, and the `strata` argument of a design, which
#'    draws the design independently within each stratum in the order of the
#'    factor levels and returns population unit numbers; pass the same
#'    `strata` to [estimate_total()] and [as_svydesign()], which then
#'    estimate the variance within strata.
#' 4. **Legacy sites.** The `certain` argument of [inclusion_probabilities()]
#'    gives the sites to keep probability 1 and rescales the others so that the
#'    total stays `n`. A spatially balanced design then spreads the new
#'    sites among themselves; it does not steer them away from the legacy
#'    sites, which are decided before the design starts.
#' 5. **Over-sample.** [hlpm2()] with `sizes = c(n, m)` draws one spatially
#'    balanced sample of `n + m` sites from probabilities that sum to
#'    `n + m` and splits it into the main sample (group 1, itself spatially
#'    balanced) and `m` replacements (group 2). Each main-sample unit was
#'    included with probability `prob * n / (n + m)`; use that in the
#'    weights. With `sizes = c(n, rep(1, m))` each replacement is a group of
#'    its own, which numbers the replacements in the order in which they were
#'    drawn: take them in that order. The other way is the replacement next
#'    to each site: [near_replacements()] lists, for each sampled unit, its
#'    nearest unsampled units (spsurvey's nearest-neighbour replacements);
#'    they keep each site's neighbourhood rather than the spread and the
#'    inclusion probabilities.
#' 6. **Comparing samples from anywhere.** `spatial_balance()` takes a
#'    sample as unit numbers or as a 0/1 indicator, so a legacy sample from
#'    another package can be compared with a new one.
#' 7. **Coordination over rounds.** Give every unit of the register one
#'    uniform once, `u <- runif(N)`, keep it with the register, and pass it
#'    as `prn` to [scps()] or [lcps()] (spread) or [pareto()] (not spread)
#'    in every round. The same `u` keeps as many units as the changed
#'    probabilities allow (positive coordination); `1 - u` or
#'    `prn_shift(u, 0.5)` avoids the units of another survey (negative);
#'    `prn_shift(u, t * c)` in round `t` rotates part of the sample out
#'    each round (Ohlsson's shift); [prn_carry()] keeps the numbers of the
#'    units that stay and gives new units (births) fresh ones. The local
#'    pivotal methods take no `prn`.
#'
#' @references Grafström, A., Lundström, N. L. P. and Schelin, L. (2012).
#'   Spatially balanced sampling through the pivotal method. *Biometrics*,
#'   68(2), 514–520.
#'
#'   Grafström, A. and Matei, A. (2018). Coordination of spatially balanced
#'   samples. *Survey Methodology*, 44(2).
#'
#'   Ohlsson, E. (1995). Coordination of samples using permanent random
#'   numbers. In B. G. Cox et al. (eds.), *Business Survey Methods*. Wiley,
#'   New York.
#'
#'   Stevens, D. L. and Olsen, A. R. (2004). Spatially balanced sampling of
#'   natural resources. *Journal of the American Statistical Association*,
#'   99(465), 262–278.
#' @family survey bridge
#' @md
#' @name marlune_recipes
#' @examples
#' set.seed(9)
#' N <- 400
#' plots <- data.frame(east = runif(N, 0, 4000), north = runif(N, 0, 3000))
#' plots$region <- ifelse(plots$east < 2000, "west", "east")
#' plots$basal_area <- rgamma(N, 5, 0.25) + plots$north / 500
#' plots$volume <- 8 * plots$basal_area + rnorm(N, 0, 5)
#'
#' ## 1. An sf layer, a spatially balanced sample, the field list, the total
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
#'   prob <- inclusion_probabilities(layer$basal_area, 40)
#'   s <- lpm2(prob, layer)
#'   field <- sampled_frame(layer, s, prob)
#'   head(field)
#'   estimate_total(field$volume, s, prob, design = "spatially_balanced", x = layer)
#' }
#'
#' ## 2. Spreading on coordinates and basal area together
#' x <- scale_spread(plots[c("east", "north", "basal_area")])
#' s <- lpm2(rep(0.1, N), x)
#'
#' ## 3. Strata: 15 plots in the east, 25 in the west
#' prob <- inclusion_probabilities(plots$basal_area, c(west = 25, east = 15),
#'                                 strata = plots$region)
#' s <- lpm2(prob, plots[c("east", "north")], strata = plots$region)
#' table(plots$region[s])
#' # The variance within the regions, added up.
#' estimate_total(plots$volume[s], s, prob, design = "spatially_balanced",
#'                x = plots[c("east", "north")], strata = plots$region)
#'
#' ## 4. Keep five legacy sites in a new sample of 40
#' legacy <- c(3, 50, 120, 260, 333)
#' prob <- inclusion_probabilities(plots$basal_area, 40, certain = legacy)
#' s <- lpm2(prob, plots[c("east", "north")])
#' all(legacy %in% s)
#'
#' ## 5. A main sample of 30 and 10 replacement sites
#' prob <- inclusion_probabilities(plots$basal_area, 30 + 10)
#' over <- hlpm2(prob, plots[c("east", "north")], sizes = c(30, 10))
#' crew <- sampled_frame(plots, over, prob)
#' main <- over$unit[over$group == 1]
#' estimate_total(plots$volume[main], main, prob * 30 / 40, design = "spatially_balanced",
#'                x = plots[c("east", "north")])
#' # Or, for each of 30 sites, the two nearest sites not in the sample.
#' s <- lpm2(inclusion_probabilities(plots$basal_area, 30), plots[c("east", "north")])
#' head(near_replacements(s, plots[c("east", "north")], k = 2))
#'
#' ## 6. A legacy sample from another package (0/1) against a new one
#' old01 <- as.integer(seq_len(N) %in% sample(N, 40))
#' p <- rep(40 / N, N)
#' xy <- plots[c("east", "north")]
#' c(old = spatial_balance(old01, p, xy), new = spatial_balance(lpm2(p, xy), p, xy))
#'
#' ## 7. Two rounds of 40 plots, coordinated, after the basal area has grown
#' u <- runif(N)  # kept with the register
#' p1 <- inclusion_probabilities(plots$basal_area, 40)
#' p2 <- inclusion_probabilities(plots$basal_area * runif(N, 1, 1.3), 40)
#' round1 <- scps(p1, xy, prn = u)
#' round2 <- scps(p2, xy, prn = u)
#' c(kept = length(intersect(round1, round2)), at_most = sum(pmin(p1, p2)))
#' # Another survey that spares the plots of round 1.
#' length(intersect(round1, scps(p1, xy, prn = 1 - u)))
#' # Ten new plots join the register for round 3 with numbers of their own.
#' u3 <- prn_carry(u, seq_len(N), seq_len(N + 10))
NULL
