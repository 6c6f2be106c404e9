#' Shift permanent random numbers around the unit circle
#'
#' Gives `(prn + shift) mod 1`: every unit's permanent random number moved by
#' the same amount around the circle \[0, 1), which keeps them independent
#' uniforms. It is the tool of the usual coordination schemes for the designs
#' that take `prn` ([scps()], [lcps()], [pareto()], [poisson_design()]):
#'
#' * **Positive coordination** (the largest overlap, to measure change):
#'   every survey uses the same `prn`; no shift.
#' * **Negative coordination** (the smallest overlap, to spread the
#'   response burden): one survey uses `prn`, the other `1 - prn` or
#'   `prn_shift(prn, 0.5)`, so that the two select units from different
#'   arcs of the circle. With Poisson sampling, `1 - prn` keeps the two
#'   samples apart where a unit's two probabilities add up to at most 1, and
#'   a shift by `c` where its probability in the first survey is at most
#'   `1 - c` and in the second at most `c`; the spread designs come close.
#' * **Rotation** (Ohlsson's shift): round `t` uses `prn_shift(prn, t * c)`.
#'   With Poisson sampling at probability \eqn{\pi}, the units whose numbers
#'   lie in \[\eqn{\pi - c}, \eqn{\pi}) leave the sample each round and those
#'   in \[\eqn{1 - c}, 1) enter: a share \eqn{c / \pi} of the sample is
#'   replaced, and no unit comes back before the whole circle has been
#'   passed. To rotate a share `r` of a sample with probabilities about
#'   \eqn{\pi}, shift by \eqn{c = r \pi}. The spread designs replace more,
#'   as each decision that the shift changes moves its surplus onto its
#'   neighbours and changes some of theirs: on a forest frame of 4000 plots
#'   (`bench/coordination.R`), the shift meant for a quarter replaced 44 % of
#'   an `scps()` sample and 53 % of an `lcps()` one (25 % of a `pareto()`
#'   one), so take about half the shift for them.
#' * **New units** (births) get fresh numbers and units that left the
#'   register (deaths) lose theirs: [prn_carry()].
#'
#' A number that the shift puts on 0 or 1 exactly by rounding (`0.75 + 0.25`)
#' is moved just inside, to \eqn{2^{-53}} or \eqn{1 - 2^{-53}}, as the designs
#' take numbers strictly between 0 and 1 only.
#'
#' @param prn Permanent random numbers, one per unit, each strictly between 0
#'   and 1: a numeric vector, or a one-column data frame or matrix.
#' @param shift The amount to move every number by, a single finite number;
#'   negative amounts move the other way, and whole numbers not at all.
#' @return A numeric vector of the shifted numbers, in the order of `prn`.
#' @references Ohlsson, E. (1995). Coordination of samples using permanent
#'   random numbers. In B. G. Cox et al. (eds.), *Business Survey Methods*.
#'   Wiley, New York.
#'
#'   Grafström, A. and Matei, A. (2018). Coordination of spatially balanced
#'   samples. *Survey Methodology*, 44(2).
#' @family permanent random numbers
#' @export
#' @examples
#' set.seed(5)
#' N <- 200
#' x <- cbind(runif(N), runif(N))
#' u <- runif(N)                       # kept with the register
#' prob <- rep(0.2, N)
#' s1 <- scps(prob, x, prn = u)
#'
#' # Negative coordination: a second survey that avoids the first one's units.
#' s2 <- scps(prob, x, prn = prn_shift(u, 0.5))
#' length(intersect(s1, s2))
#'
#' # Rotation: a shift of 0.025 each round replaces about a quarter of this
#' # spread sample of probabilities 0.2 (of a Poisson one it would be 0.05).
#' rounds <- lapply(0:3, function(t) scps(prob, x, prn = prn_shift(u, t * 0.025)))
#' sapply(2:4, function(t) 1 - length(intersect(rounds[[t - 1]], rounds[[t]])) / 40)
prn_shift <- function(prn, shift) {
  prn <- as_double_vector(prn, "prn")
  prn <- check_prn(prn, length(prn))
  shift <- as_number(shift, "shift")
  if (!is.finite(shift)) {
    stop_input(sprintf("`shift` must be finite, not %s", format_number(shift)),
               arg = "shift", call. = FALSE)
  }
  moved <- (prn + shift) %% 1
  # On the circle 0 and 1 are one point; the designs take neither.
  moved[moved <= 0] <- 2^-53
  moved[moved >= 1] <- 1 - 2^-53
  moved
}

#' Carry permanent random numbers over to a new frame
#'
#' Gives the permanent random numbers of the units of a new frame: units
#' that were in the old frame keep their numbers, new units (births) get
#' fresh uniforms, and units that are gone (deaths) leave theirs behind. A
#' register updated this way keeps the coordination of [scps()], [lcps()],
#' [pareto()] and [poisson_design()] from survey to survey, and the new
#' units are selected with their own probabilities, independently of the
#' old ones.
#'
#' The fresh numbers come from R's generator ([stats::runif()]), one per new
#' unit in the order of `to`, so `set.seed()` reproduces them; nothing is
#' drawn when there are no births. Keep the numbers this returns with the new
#' frame: drawing them again would give the births other numbers.
#'
#' @param prn The permanent random numbers of the old frame, one per unit,
#'   each strictly between 0 and 1.
#' @param from The identifiers of the old frame's units, in the order of
#'   `prn`: numbers or texts (or a factor), distinct and not missing.
#' @param to The identifiers of the new frame's units, of the same kind,
#'   distinct and not missing.
#' @return A numeric vector with one number per unit of `to`, in its order.
#' @references Ohlsson, E. (1995). Coordination of samples using permanent
#'   random numbers. In B. G. Cox et al. (eds.), *Business Survey Methods*.
#'   Wiley, New York.
#' @family permanent random numbers
#' @export
#' @examples
#' set.seed(6)
#' old <- data.frame(plot = c("a", "b", "c", "d"), u = runif(4))
#' # Plot "b" was logged; "e" and "f" were added.
#' new_plots <- c("a", "c", "d", "e", "f")
#' u_new <- prn_carry(old$u, old$plot, new_plots)
#' u_new
#' identical(u_new[1:3], old$u[c(1, 3, 4)])
prn_carry <- function(prn, from, to) {
  prn <- as_double_vector(prn, "prn")
  prn <- check_prn(prn, length(prn))
  from <- check_unit_ids(from, "from")
  to <- check_unit_ids(to, "to")
  if (length(from) != length(prn)) {
    stop_input(sprintf("`from` has %d values but `prn` has %d values", length(from), length(prn)),
               arg = "from", call. = FALSE)
  }
  at <- match(to, from)
  born <- is.na(at)
  carried <- prn[at]
  if (any(born)) carried[born] <- stats::runif(sum(born))
  carried
}

# ---- helpers ------------------------------------------------------------------

# Permanent random numbers: one per unit, each strictly between 0 and 1. The
# same number for every unit is allowed but warned about: the units then
# rank, or are taken, by their probabilities alone.
check_prn <- function(prn, n_units, arg = "prn") {
  prn <- as_double_vector(prn, arg)
  if (length(prn) != n_units) {
    stop_input(sprintf("`%s` must have one value per unit (%d, as `prob`), not %d", arg, n_units,
                 length(prn)), arg = arg, call. = FALSE)
  }
  bad <- first_true(is.na(prn))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must not be missing: unit %d is %s", arg, bad, format_number(prn[bad])),
         arg = arg, call. = FALSE)
  }
  bad <- first_true(!(prn > 0 & prn < 1))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must be strictly between 0 and 1: unit %d is %s", arg, bad,
                 format_number(prn[bad])), arg = arg, call. = FALSE)
  }
  if (n_units > 1L && min(prn) == max(prn)) {
    warning(sprintf(paste0("`%s` is %s for every unit: the sample is then fixed by `prob` ",
                           "alone and nothing about it is random; give each unit a uniform of ",
                           "its own, e.g. `%s <- runif(%d)`, and keep it"),
                    arg, format_number(prn[[1L]]), arg, n_units), call. = FALSE)
  }
  prn
}

# Unit identifiers: numbers, texts or a factor (as its texts), distinct and
# not missing.
check_unit_ids <- function(id, arg) {
  if (is.factor(id)) id <- as.character(id)
  if (!is.atomic(id) || !is.null(dim(id)) || !(is.numeric(id) || is.character(id))) {
    stop_input(sprintf("`%s` must be unit identifiers (numbers or texts), not %s", arg,
                       describe_type(id)), arg = arg, call. = FALSE)
  }
  bad <- first_true(is.na(id))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must not be missing: element %d is NA", arg, bad),
               arg = arg, call. = FALSE)
  }
  bad <- first_true(duplicated(id))
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must name every unit once: element %d repeats %s", arg, bad,
                       if (is.character(id)) sprintf("\"%s\"", id[bad]) else format_number(id[bad])),
               arg = arg, call. = FALSE)
  }
  id
}
