# Whole sample sizes from sums of probabilities: a fixed-size design needs
# sum(prob) to be a whole number, and a sum that misses it only by the
# rounding of adding many probabilities is made whole on undecided units.

# Designs of fixed size need sum(prob) to be a whole number within eps. A sum
# of many probabilities, such as those of inclusion_probabilities(), misses
# the whole number by rounding, which grows with N and n and soon exceeds the
# default eps; such a sum is accepted too. Returns the sample size `n` and
# the `eps` to use (always the given one), or NULL when the sum is not whole.
# A sum that is whole within eps as the routines add it comes back as it is:
# its samples are unchanged.
#
# A sum that is whole only within rounding is not passed on with a wider eps:
# the routines decide every unit within eps of 0 or 1 without a draw, so a
# wider eps would silently leave out the small units of a large frame. The
# rounding difference is moved onto undecided units instead (see
# absorb_rounding()), and the result then also holds `prob`, the
# probabilities to pass to the routine, whose sum the routines find whole
# within the given eps (with `absorb = FALSE`, for a mere test of the sum,
# nothing is moved). `design` names the design in the error when no unit can
# take the difference.
#
# The routines add the probabilities one by one in unit order in double
# precision, while R's sum() adds in extended precision; the two can differ
# by about N * n machine epsilons, so a sum that R finds whole within eps
# can still be refused by the routine. The sum is therefore taken as the
# routines take it, unless R's sum is far enough inside eps for the
# difference not to matter.
whole_sum <- function(prob, eps, design = NULL, absorb = TRUE) {
  s <- sum(prob)
  n <- floor(s + 0.5)
  slack <- (length(prob) + 1) * .Machine$double.eps * s
  rounding <- min(4 * length(prob) * max(n, 1) * .Machine$double.eps, 1e-3)
  if (!absorb && abs(s - n) + slack <= max(eps, rounding / 2)) {
    # A mere test: the sum in unit order is within `slack` of R's, so it is
    # whole within eps or rounding as well, and need not be taken.
    return(list(n = as.integer(n), eps = eps))
  }
  if (abs(s - n) + slack > eps) {
    s <- sequential_sum(prob)
    n <- floor(s + 0.5)
  }
  if (s >= n - eps && s <= n + eps) return(list(n = as.integer(n), eps = eps))
  rounding <- min(4 * length(prob) * max(n, 1) * .Machine$double.eps, 1e-3)
  if (abs(s - n) > rounding / 2) return(NULL)
  if (!absorb) return(list(n = as.integer(n), eps = eps))
  list(n = as.integer(n), eps = eps, prob = absorb_rounding(prob, n, eps, s, design))
}

# `prob` with the difference between its sum in unit order, `s`, and the
# whole number `n` moved onto undecided units (strictly between eps and
# 1 - eps), so that the sum in unit order is `n` within `eps` (exactly `n`
# when it must be, as for eps = 0 or sums beyond about 4500 under the
# default eps, where the doubles next to `n` are further than eps from it).
# Units that eps decides are never touched, and every other unit keeps its
# probability. The difference goes to the undecided unit farthest from 0 and
# 1 (the first of them on ties), whose probability changes least in relative
# terms; when that would change it by more than a hundred-thousandth of its
# distance from 0 or 1, it is shared by as many of the units farthest from 0
# and 1 as keep each change within that (spread_difference()).
#
# Why this lands on n: s and n are within a factor 2 of each other, so
# d = s - n is exact (Sterbenz) and a whole multiple of the spacing of the
# doubles around s, as is every share of it. So is it of the spacing around
# every partial sum of the routines' loop, none of which is larger than s.
# Taking a share off one term shifts every later partial sum by exactly the
# share without changing how any addition rounds, and the sum in unit order
# moves by exactly d. What can still differ (a rounding tie broken the other
# way, a partial sum crossing a power of 2) is a few spacings, which further
# moves of the first unit take up; the last undecided unit in unit order,
# after which only decided units are added, is tried when the first does not
# settle. An error when no units can take the difference while staying
# strictly inside (eps, 1 - eps), each within a thousandth of its
# probability.
absorb_rounding <- function(prob, n, eps, s = sequential_sum(prob), design = NULL) {
  # A unit's room is its distance from the nearer of eps and 1 - eps; it is
  # positive exactly when eps < p < 1 - eps, as the routines compare.
  room <- prob - eps
  high <- (1 - eps) - prob
  nearer_one <- high < room
  room[nearer_one] <- high[nearer_one]
  room[room < 0] <- 0
  best <- which.max(room)
  if (length(best) == 1L && room[best] > 0) {
    shared <- spread_difference(prob, room, s - n, s)
    # The last undecided unit in unit order, usually found at once.
    last <- length(room)
    while (!(room[last] > 0)) last <- last - 1L
    for (j in unique(c(best, last))) {
      moved <- shared$prob
      t <- sequential_sum(moved)
      for (step in 1:4) {
        if (t >= n - eps && t <= n + eps) break
        moved[j] <- moved[j] - (t - n)
        t <- sequential_sum(moved)
      }
      changed <- unique(c(shared$units, j))
      if (t >= n - eps && t <= n + eps &&
          all(moved[changed] > eps & moved[changed] < 1 - eps) &&
          all(abs(moved[changed] - prob[changed]) <=
              1e-3 * pmin(prob[changed], 1 - prob[changed]))) {
        return(moved)
      }
    }
  }
  what <- if (is.null(design)) "" else sprintf(" for %s()", design)
  stop_input(sprintf(paste0(
    "`sum(prob)` must be a whole number%s: added up in unit order it is %s, off %d by %s, ",
    "which is rounding, but no unit strictly between `eps` and 1 - `eps` can take that ",
    "difference without a change of more than a thousandth of its probability; ",
    "rescale `prob` so that it sums to %d"),
    what, format_number(s, 17), as.integer(n), format_number(s - n), as.integer(n)),
             arg = "sum", call. = FALSE)
}

# `prob` with `d`, the difference between its sum `s` in unit order and a
# whole number, taken off the undecided units of most `room` (their distance
# from 0 or 1 within eps), in a list with the numbers of the units changed
# (`units`): all of it off the first such unit when that
# changes it by at most a hundred-thousandth of its room, otherwise in equal
# whole multiples of the spacing of the doubles around `s` off the fewest
# units of most room (ties in unit order) that keep every share within that,
# the first ones taking one spacing more for what does not divide evenly.
# Nothing here depends on the order in which a sum is taken: the shares are
# whole numbers of spacings.
spread_difference <- function(prob, room, d, s) {
  best <- which.max(room)
  if (abs(d) <= 1e-5 * room[best]) {
    prob[best] <- prob[best] - d
    return(list(prob = prob, units = best))
  }
  top <- order(room, decreasing = TRUE)[seq_len(sum(room > 0))]
  m <- which(abs(d) / seq_along(top) <= 1e-5 * room[top])[1L]
  if (is.na(m)) m <- length(top)
  top <- top[seq_len(m)]
  spacing <- double_spacing(s)
  k <- d / spacing
  each <- trunc(k / m)
  shares <- rep(each, m)
  extra <- k - each * m
  shares[seq_len(abs(extra))] <- shares[seq_len(abs(extra))] + sign(extra)
  prob[top] <- prob[top] - shares * spacing
  list(prob = prob, units = top)
}

# The distance from `x` (positive, finite) to the next larger double: a power
# of 2, 2^-52 times the power of 2 at or below `x`.
double_spacing <- function(x) {
  e <- floor(log2(x))
  if (2^e > x) e <- e - 1
  if (2^(e + 1) <= x) e <- e + 1
  2^(e - 52)
}

# The sum of `x` added one by one in order, in double precision, as a plain
# loop of the routines adds it.
sequential_sum <- function(x) {
  s <- 0
  for (v in x) s <- s + v
  s
}

# The sample size of a fixed-size design, as whole_sum() returns it (with
# `prob` when the probabilities to pass on differ from the given ones), or an
# error that names the design.
check_sum_whole <- function(prob, eps, design) {
  whole <- whole_sum(prob, eps, design)
  if (!is.null(whole)) return(whole)
  stop_input(sprintf(paste0("`sum(prob)` must be a whole number for %s(), the sample size, but it is %s; ",
                      "scale `prob` to the wanted size (for example with inclusion_probabilities()) ",
                      "or choose a design of random size such as poisson_design()"),
               design, format_number(sum(prob), 15)), arg = "sum", call. = FALSE)
}

# The probabilities to pass to a fixed-size routine: `prob` itself, or with
# the rounding of its sum moved onto undecided units (see whole_sum()).
whole_sum_prob <- function(prob, eps, design) {
  whole <- check_sum_whole(prob, eps, design)
  if (is.null(whole$prob)) prob else whole$prob
}
