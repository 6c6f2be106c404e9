#' marlune: spatially balanced and unequal probability sampling
#'
#' Draws probability samples from finite populations, spread over auxiliary
#' data or balanced on it, and estimates from them. A population is given by
#' one inclusion probability per unit (`prob`), often together with auxiliary
#' data with one row per unit.
#'
#' @section Functions by family:
#'
#' *Inclusion probabilities*
#' * [inclusion_probabilities()]: probabilities proportional to size for a
#'   sample of `n` units, capped at one; zero sizes get zero; within strata
#'   (`strata`), and with legacy units kept at one (`certain`).
#'
#' *Unequal probability designs* (no auxiliary data)
#' * [poisson_design()]: independent draws, random sample size.
#' * [conditional_poisson()]: Poisson samples until one has `n` units
#'   (maximum entropy).
#' * [systematic()]: systematic sampling in list order.
#' * [systematic_random_order()]: systematic sampling after a random
#'   permutation.
#' * [brewer()]: Brewer's draw-by-draw method, exact probabilities.
#' * [pareto()]: Pareto order sampling, fast and coordinable.
#' * [sampford()]: Sampford's rejective method, exact probabilities.
#' * [rpm()]: random pivotal method.
#' * [spm()]: sequential pivotal method, spread along the list.
#' * [sequential_correlated_poisson()] (alias `cps()`): sequentially
#'   correlated Poisson sampling, spread along the list.
#'
#' *Spatially balanced designs* (spread over the auxiliary data `x`)
#' * [lpm2()]: local pivotal method 2, the fast default.
#' * [lpm1()]: local pivotal method 1, mutual nearest neighbours.
#' * [lpm1s()]: local pivotal method 1 with a faster search.
#' * [scps()]: spatially correlated Poisson sampling.
#' * [lcps()]: locally correlated Poisson sampling, best local balance, small
#'   populations.
#' * [hlpm2()]: a spatially balanced sample split into nested, spread groups.
#' * [draw_in_tiles()]: a spread design drawn tile by tile, with a fixed
#'   size and exact probabilities, for frames too large for one process.
#'
#' *Balanced designs* (totals of the balancing data `balance` reproduced)
#' * [cube()]: the cube method.
#' * [lcube()]: the local cube method, balanced and spread (doubly balanced).
#' * [cube_stratified()]: the cube method within strata.
#' * [lcube_stratified()]: the local cube method within strata.
#'
#' *Estimators and quality measures*
#' * [local_mean_variance()]: variance estimate of the Horvitz-Thompson total
#'   for spatially balanced samples.
#' * [spatial_balance()]: how well a sample of any design or package is
#'   spread (Voronoi or local balance).
#' * [balance_deviation()]: how far a sample is from balance on given totals.
#'
#' *From sample to estimate* (see [marlune_recipes] for worked routes)
#' * [estimate_total()]: the Horvitz-Thompson total with a variance that fits
#'   the design named: Deville's for fixed size, the local mean for spread
#'   samples, the residual variance of Deville and Tillé for balanced ones.
#' * [as_svydesign()]: the `survey` package's design object of a sample.
#' * [as_frame()]: sampling units from a raster (one per cell), polygons
#'   (grid points inside) or lines (points along them).
#' * [sampled_frame()]: the sampled rows of a data frame or `sf` layer with
#'   probability and weight, for field crews and GIS; it prints, summarises
#'   and plots itself ([marlune_sample]).
#' * [near_replacements()]: the nearest unsampled units of each sampled unit.
#' * [scale_spread()]: standardise spreading variables in different units.
#' * [spread_coordinates()]: the coordinate matrix of any spreading data; a
#'   method for another class makes the designs take it as `x`.
#'
#' *Output helpers*
#' * [as_indicator()]: unit numbers to a 0/1 vector.
#' * [as_sample()]: a 0/1 vector to unit numbers.
#'
#' @section Which design to choose:
#' * No auxiliary data, fixed size: [brewer()] or [sampford()] for exact
#'   probabilities and positive joint probabilities; [pareto()] for speed and
#'   coordination; [conditional_poisson()] for maximum entropy.
#' * Units arriving one at a time, or a list sorted meaningfully: [spm()],
#'   [sequential_correlated_poisson()] or [systematic()].
#' * Auxiliary data such as coordinates: [lpm2()] first; [lcps()] for the best
#'   spread in populations of up to a few thousand units; [scps()] when a
#'   slightly random size is fine; [hlpm2()] for nested samples.
#' * Known totals to reproduce: [cube()], and [lcube()] to also spread the
#'   sample; their stratified forms within strata.
#' * Independent decisions: [poisson_design()].
#' * Samples coordinated over time through permanent random numbers:
#'   [scps()] or [lcps()] with `prn` when they should be spread too,
#'   [pareto()] or [poisson_design()] with `prn` otherwise; [prn_shift()] and
#'   [prn_carry()] for the usual schemes (negative coordination, rotation,
#'   new units).
#'
#' @section Naming:
#' Designs carry the short name the literature gives them (`lpm1`, `lpm1s`,
#' `lpm2`, `hlpm2`, `scps`, `lcps`, `rpm`, `spm`, `cube`, `lcube`) or
#' else the method's own name in lower case (`brewer`, `pareto`, `sampford`,
#' `systematic`, `conditional_poisson`). Where that name is already a function
#' of base R, `sampling`, `survey` or `sf`, the design adds the suffix
#' `_design`: Poisson sampling is `poisson_design()`, because `poisson()`
#' belongs to `stats` and `poisson_sampling()` to `survey`. Sequentially
#' correlated Poisson sampling is `sequential_correlated_poisson()`, because
#' its short name `cps` reads as conditional Poisson sampling; `cps()`
#' remains as an alias. Other functions are named by what they return
#' (`inclusion_probabilities()`, `as_indicator()`).
#'
#' @section Arguments and results:
#' Every design takes `prob` first, then its data arguments (`x` for spreading
#' data, `balance` for balancing data, sizes or a sample size), then `eps`,
#' then the rest (`bucket_size`, `max_iter`, then `strata` and `parallel`, and
#' last `prn`). `prob` may be a vector or a one-column data frame; `x` a
#' matrix, a data frame of numeric columns, a vector, an `sf` point layer or
#' an [as_frame()] result. With `strata`, a design is drawn
#' independently within each stratum, in the order of the levels, from R's
#' one random stream, or with `parallel = TRUE` each in a future of its own
#' (on the workers of [future::plan()]). Every design returns the selected units as increasing 1-based unit
#' numbers, except [hlpm2()], which returns a data frame of units and groups;
#' see [as_indicator()] for 0/1 vectors. The errors of the designs are
#' conditions with a class per kind, to be caught by class
#' ([marlune_conditions]).
#'
#' @section Reproducibility:
#' Designs draw their random numbers from R's own uniform generator, so
#' `set.seed()` reproduces every sample, and R's random stream continues
#' exactly where a design stopped drawing: the number and order of the draws
#' of each design are fixed. A design given permanent random numbers (`prn`)
#' draws nothing and leaves R's stream as it was.
#'
#' The generator chosen with [RNGkind()] decides how a random unit or
#' position is drawn. A draw below `n` takes a 64-bit number modulo `n`
#' (drawn again in the rare case it falls in the incomplete top range). With
#' the generators of about 32 bits per uniform (`"Mersenne-Twister"`, the
#' default, `"L'Ecuyer-CMRG"`, `"Marsaglia-Multicarry"`, `"Super-Duper"`)
#' and with `"Wichmann-Hill"` and user-supplied ones, that number takes two
#' uniforms, as the Cost paragraphs of the help pages count them. The
#' uniforms of `"Knuth-TAOCP"` and `"Knuth-TAOCP-2002"` carry only 30 bits
#' (they are multiples of \eqn{2^{-30}}), so with them it takes three
#' uniforms `u1`, `u2`, `u3`, in that order: with `k = floor(u * 2^30)` of
#' each, the number `k1 * 2^34 + k2 * 2^4 + k3 %/% 2^26`. With any one
#' generator a seed always gives the same sample; another generator gives
#' other samples.
#'
#' @section Progress and parallel work:
#' Long designs report their progress through the `progressr` package
#' (suggested): the user chooses how it is shown and turns it on, around one
#' call with `progressr::with_progress()` or for the session with
#' `progressr::handlers(global = TRUE)`. `progressr` shows nothing in a
#' non-interactive session (`Rscript`, a batch job) unless it is enabled
#' there too: `options(progressr.enable = TRUE)` before the call. The
#' spatially balanced designs
#' report the share of units decided as they go, at most five times a
#' second; the others, and strata or tiles drawn in parallel, report as
#' each stratum or tile is done. The draws are the same with progress on or
#' off, and with progress off nothing is reported or checked during the
#' draw. Strata (`parallel = TRUE`) and [draw_in_tiles()] draw in futures of
#' the `future.apply` package, so the plan set with [future::plan()] decides
#' where: cores, machines or a job scheduler.
#'
#' @keywords internal
#' @useDynLib marlune, .registration = TRUE
"_PACKAGE"
