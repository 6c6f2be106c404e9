# Strata for every design: one design drawn independently within each
# stratum, and inclusion probabilities computed stratum by stratum.

# Draws `draw` independently within each stratum and returns the selected
# population unit numbers, increasing.
#
# `draw` is called once per stratum as `draw(prob_h)`, or `draw(prob_h, x_h)`
# when `x` is given, with the stratum's probabilities and rows of `x`, and
# returns unit numbers within the stratum (1-based). Strata are visited in the
# order of their levels (see `as_strata()`); each takes its uniforms from R's
# one random stream where the previous one stopped, and a level without units
# draws nothing. With `needs_whole`, each stratum's probabilities must sum to
# a whole number within `eps` (the designs of fixed size need that).
draw_by_stratum <- function(prob, strata, draw, x = NULL, needs_whole = FALSE, eps = 1e-12) {
  prob <- as_double_vector(prob, "prob")
  check_prob_in_unit_range(prob, "prob")
  n_units <- length(prob)
  strata <- as_strata(strata, n_units, "strata", "prob")
  if (!is.null(x)) {
    x <- spread_coordinates(x, "x")
    rows <- if (is.null(dim(x))) length(x) else nrow(x)
    if (rows != n_units) {
      stop(sprintf("`x` has %d rows but `prob` has %d values", rows, n_units), call. = FALSE)
    }
  }
  units <- split(seq_len(n_units), strata)
  if (needs_whole) check_whole_stratum_sums(prob, units, eps)
  selected <- vector("list", length(units))
  for (h in seq_along(units)) {
    idx <- units[[h]]
    if (length(idx) == 0L) next
    s <- tryCatch(
      if (is.null(x)) {
        draw(prob[idx])
      } else if (is.null(dim(x))) {
        draw(prob[idx], x[idx])
      } else {
        draw(prob[idx], x[idx, , drop = FALSE])
      },
      error = function(e) {
        stop(sprintf("in stratum \"%s\": %s", names(units)[h], conditionMessage(e)),
             call. = FALSE)
      })
    selected[[h]] <- idx[s]
  }
  sort(as.integer(unlist(selected, use.names = FALSE)))
}

# Inclusion probabilities proportional to `size` within each stratum, `n[h]`
# units in stratum h. `n` is named by stratum (any order) or unnamed in the
# order of the levels. Units in `certain` (unit numbers or a 0/1 indicator)
# get probability 1 and count towards their stratum's `n`.
stratified_inclusion_probabilities <- function(size, n, strata, certain = NULL) {
  size <- as_double_vector(size, "size")
  n_units <- length(size)
  strata <- as_strata(strata, n_units, "strata", "size")
  units <- split(seq_len(n_units), strata)
  n <- stratum_sizes(n, names(units))
  fixed <- rep(FALSE, n_units)
  if (!is.null(certain)) fixed[as_sample_units(certain, n_units, "certain")] <- TRUE
  check_pips_sizes(size, fixed)
  prob <- numeric(n_units)
  for (h in seq_along(units)) {
    idx <- units[[h]]
    k <- sum(fixed[idx])
    if (k > n[h]) {
      stop(sprintf("`certain` has %d units in stratum \"%s\" but `n` is %s there",
                   k, names(units)[h], shown_number(n[h])), call. = FALSE)
    }
    open <- sum(fixed[idx] | size[idx] > 0)
    if (n[h] > open) {
      stop(sprintf("stratum \"%s\" has %d units that can be selected (size above 0 or certain) but `n` is %s there",
                   names(units)[h], open, shown_number(n[h])), call. = FALSE)
    }
    prob[idx] <- certain_pips(size[idx], n[h], fixed[idx])
  }
  prob
}

# Inclusion probabilities for a sample of `n` units that keeps the units in
# `certain` (legacy sites; unit numbers or a 0/1 indicator): those get
# probability 1 and the others share the remaining n - k proportionally to
# size, so that the probabilities still sum to n. The sizes of the certain
# units are not used (they may be NA).
inclusion_probabilities_certain <- function(size, n, certain) {
  size <- as_double_vector(size, "size")
  n <- as_count(n, "n")
  if (n < 0L) stop("`n` must be a non-negative whole number", call. = FALSE)
  fixed <- rep(FALSE, length(size))
  fixed[as_sample_units(certain, length(size), "certain")] <- TRUE
  k <- sum(fixed)
  if (k > n) {
    stop(sprintf("`certain` has %d units but `n` is %d: keep at most `n` units", k, n),
         call. = FALSE)
  }
  check_pips_sizes(size, fixed)
  certain_pips(size, n, fixed)
}

# Units flagged in `fixed` get 1; the others share n - k proportionally to
# their sizes through the registered routine, among the positive sizes (a
# size of 0 gives probability 0).
certain_pips <- function(size, n, fixed) {
  prob <- as.double(fixed)
  rest <- which(!fixed & size > 0)
  if (length(rest) > 0L) {
    prob[rest] <- inclusion_probabilities(size[rest], as.integer(n - sum(fixed)))
  }
  prob
}

# Sizes must be finite and non-negative, except those of the certain units.
check_pips_sizes <- function(size, fixed) {
  bad <- which(!fixed & !is.finite(size))
  if (length(bad) > 0L) {
    stop(sprintf("`size` must be finite: unit %d is %s", bad[1L], shown_number(size[bad[1L]])),
         call. = FALSE)
  }
  bad <- which(!fixed & size < 0)
  if (length(bad) > 0L) {
    stop(sprintf("`size` must be non-negative: unit %d is %s", bad[1L],
                 shown_number(size[bad[1L]])), call. = FALSE)
  }
}

# The stratum codes as a factor without unused levels, whose level order is
# the order in which strata are drawn: the levels of a factor as given,
# increasing numbers for integer codes and whole doubles, and byte order
# (`sort(method = "radix")`, the same in every locale) for texts.
as_strata <- function(strata, n_units, arg = "strata", against = "prob") {
  if (is.data.frame(strata) && ncol(strata) == 1L) strata <- strata[[1L]]
  if (is.matrix(strata) && ncol(strata) == 1L) strata <- as.vector(strata)
  if (length(strata) != n_units) {
    stop(sprintf("`%s` has %d values but `%s` has %d values", arg, length(strata),
                 against, n_units), call. = FALSE)
  }
  missing <- which(is.na(strata))
  if (length(missing) > 0L) {
    stop(sprintf("`%s` must not be NA: unit %d is NA", arg, missing[1L]), call. = FALSE)
  }
  if (is.factor(strata)) return(droplevels(strata))
  if (is.logical(strata)) strata <- as.integer(strata)
  if (is.numeric(strata)) {
    bad <- which(!is.finite(strata) | strata != round(strata))
    if (length(bad) > 0L) {
      stop(sprintf("`%s` must be stratum codes (whole numbers, texts or a factor): unit %d is %s",
                   arg, bad[1L], shown_number(strata[bad[1L]])), call. = FALSE)
    }
    return(factor(strata, levels = sort(unique(strata))))
  }
  if (is.character(strata)) {
    return(factor(strata, levels = sort(unique(strata), method = "radix")))
  }
  stop(sprintf("`%s` must be stratum codes (whole numbers, texts or a factor), not %s",
               arg, class(strata)[1L]), call. = FALSE)
}

# Per-stratum sample sizes in the order of `levels`, from `n` named by
# stratum or unnamed in level order (one value for every stratum).
stratum_sizes <- function(n, levels) {
  if (!is.numeric(n) || is.matrix(n)) {
    stop("`n` must be a numeric vector of sample sizes, one per stratum", call. = FALSE)
  }
  if (!is.null(names(n))) {
    unknown <- setdiff(names(n), levels)
    if (length(unknown) > 0L) {
      stop(sprintf("`n` names stratum \"%s\", which `strata` does not have (strata: %s)",
                   unknown[1L], paste0("\"", levels, "\"", collapse = ", ")), call. = FALSE)
    }
    lacking <- setdiff(levels, names(n))
    if (length(lacking) > 0L) {
      stop(sprintf("`n` has no value for stratum \"%s\"", lacking[1L]), call. = FALSE)
    }
    if (anyDuplicated(names(n))) {
      stop(sprintf("`n` names stratum \"%s\" twice", names(n)[anyDuplicated(names(n))]),
           call. = FALSE)
    }
    n <- n[levels]
  } else if (length(n) != length(levels)) {
    stop(sprintf("`n` has %d values but `strata` has %d strata; name them by stratum or give one per stratum in the order %s",
                 length(n), length(levels), paste0("\"", levels, "\"", collapse = ", ")),
         call. = FALSE)
  }
  bad <- which(is.na(n) | n < 0 | n != round(n) | n > .Machine$integer.max)
  if (length(bad) > 0L) {
    stop(sprintf("`n` must be non-negative whole numbers: stratum \"%s\" has %s",
                 levels[bad[1L]], shown_number(n[bad[1L]])), call. = FALSE)
  }
  stats::setNames(as.integer(n), levels)
}

# Each stratum's probabilities must add up to a whole number within eps
# (both ends of the interval accepted).
check_whole_stratum_sums <- function(prob, units, eps) {
  for (h in seq_along(units)) {
    total <- sum(prob[units[[h]]])
    if (abs(total - round(total)) > eps) {
      stop(sprintf(paste0(
        "`prob` must sum to a whole number in every stratum for this design: ",
        "stratum \"%s\" sums to %s. Compute them per stratum, e.g. with ",
        "`inclusion_probabilities(size, n, strata = strata)`"),
        names(units)[h], shown_number(total)), call. = FALSE)
    }
  }
}

# Probabilities must be numbers in [0, 1]; the unit number is the population's.
check_prob_in_unit_range <- function(prob, arg = "prob") {
  bad <- which(is.na(prob) | prob < 0 | prob > 1)
  if (length(bad) > 0L) {
    stop(sprintf("`%s` must be in [0, 1]: unit %d is %s", arg, bad[1L],
                 shown_number(prob[bad[1L]])), call. = FALSE)
  }
}

# A number as messages print it: NA, NaN and Inf by name, others in the
# shortest form that reads back the same (up to 15 significant digits).
shown_number <- function(v) {
  if (is.na(v) && !is.nan(v)) return("NA")
  format(v, digits = 15)
}
