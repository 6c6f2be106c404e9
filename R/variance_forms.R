# Variance estimates as sums of squares of linear forms.
#
# The variance estimators of the spread and balanced designs are quadratic
# forms in the expanded values w = y / prob of the n sampled units:
# V = sum over r of (F w)_r^2, one row of F per form. F is kept as a sparse
# part S, given by its entries (form i, unit j, coefficient), minus a
# low-rank part U t(V) (U: forms x q, V: n x q), the regression on the
# balancing variables. Units are sample positions 1 ... n. One survey
# replicate per form, with weights (1 + F[r, ]) / prob, reproduces V
# exactly for every total; random signs combine the forms into fewer
# replicates. The balanced designs add one dense form, the landing term
# (see balance_regression()), always as a replicate of its own.
#
# Certain units (prob 1) take part in no form: they are in every sample.

# The design vocabulary shared by estimate_total() and as_svydesign().
variance_designs <- c("fixed_size", "poisson", "spatially_balanced", "balanced",
                      "doubly_balanced")

# Checks that the data arguments fit the design named: the spread designs
# need `x`, the balanced ones `balance`, and an argument the design does not
# use is refused rather than ignored. Returns the sampled rows of `x` and
# `balance` (NULL when not used) and, for the balanced designs, the
# population totals of balance_totals() from `prob` and the population's
# `strata` (a factor or NULL).
design_data <- function(design, x, balance, units, n_units, prob = NULL, strata = NULL) {
  uses_x <- design %in% c("spatially_balanced", "doubly_balanced")
  uses_balance <- design %in% c("balanced", "doubly_balanced")
  if (uses_x && is.null(x)) {
    stop_input(sprintf(paste0("`design = \"%s\"` needs the spreading data `x`: the data the sample ",
                        "was spread in, one row per population unit"), design),
               arg = "design", call. = FALSE)
  }
  if (uses_balance && is.null(balance)) {
    stop_input(sprintf(paste0("`design = \"%s\"` needs the balancing data `balance`: the variables ",
                        "the sample was balanced on, one row per population unit"), design),
         arg = "design", call. = FALSE)
  }
  if (!uses_x && !is.null(x)) {
    stop_input(sprintf(paste0("`x` is given but `design = \"%s\"` does not use it: for a sample ",
                        "spread in `x` name `design = \"spatially_balanced\"` (or ",
                        "\"doubly_balanced\" with `balance`)"), design), arg = "x", call. = FALSE)
  }
  if (!uses_balance && !is.null(balance)) {
    stop_input(sprintf(paste0("`balance` is given but `design = \"%s\"` does not use it: for a ",
                        "balanced sample name `design = \"balanced\"` (or \"doubly_balanced\" ",
                        "with `x`)"), design), arg = "balance", call. = FALSE)
  }
  xs <- bs <- totals <- NULL
  if (uses_x) {
    xs <- check_rows(as_spread_matrix(x), n_units)[units, , drop = FALSE]
    bad <- first_true(rowSums(!is.finite(xs)) > 0)
    if (!is.na(bad)) {
      stop_input(sprintf("`x` must be finite for the sampled units: unit %d is not", units[bad]),
           arg = "x", call. = FALSE)
    }
  }
  if (uses_balance) {
    full <- check_rows(balance, n_units, "balance")
    bs <- full[units, , drop = FALSE]
    bad <- first_true(rowSums(!is.finite(bs)) > 0)
    if (!is.na(bad)) {
      stop_input(sprintf("`balance` must be finite for the sampled units: unit %d is not", units[bad]),
           arg = "balance", call. = FALSE)
    }
    if (!is.null(prob)) totals <- balance_totals(full, prob, strata, units)
  }
  list(x = xs, balance = bs, totals = totals, balance_all = if (uses_balance) full)
}

# The sample positions of each stratum (one group without strata), named.
stratum_groups <- function(n, strata) {
  if (is.null(strata)) return(list(all = seq_len(n)))
  groups <- split(seq_len(n), strata)
  groups[lengths(groups) > 0L]
}

# The local mean forms within each stratum, over its units that are not
# certain. `inestimable` names the strata with a single such unit, whose
# variance cannot be estimated.
local_mean_entries <- function(p, x, groups, k) {
  i <- j <- integer()
  coef <- numeric()
  n_forms <- 0L
  inestimable <- character()
  for (h in names(groups)) {
    idx <- groups[[h]]
    idx <- idx[p[idx] < 1]
    if (length(idx) == 0L) next
    if (length(idx) == 1L) {
      inestimable <- c(inestimable, h)
      next
    }
    f <- .Call(call_local_mean_forms, p[idx], x[idx, , drop = FALSE], k)
    i <- c(i, n_forms + as.integer(f[, 1]))
    j <- c(j, idx[f[, 2]])
    coef <- c(coef, f[, 3])
    n_forms <- n_forms + length(idx)
  }
  list(i = i, j = j, coef = coef, n_forms = n_forms, inestimable = inestimable)
}

# The regression of the expanded values on the expanded balancing variables
# of Deville and Tillé (2005), over the units that are not certain (`u`),
# with weights c = 1 - prob: the residuals are e = w - xcheck t(v) w, with
# v = c xcheck A^-1 and A = t(xcheck) diag(c) xcheck, so that t(v) w are the
# regression coefficients. With strata the stratum indicators join the
# balancing variables (the stratified balanced designs fix each stratum's
# size, as far as its sum allows). Collinear columns are dropped; `q` is the
# number kept and `f = m / (m - q)` the factor of the variance, m the number
# of units in `u` (NaN when m <= q).
#
# Everything goes through the QR decomposition of sqrt(c) xcheck, never its
# cross-product, with every column first divided by its largest magnitude:
# the columns may be in any units (a probability beside totals of 10^5, or
# values of 1e200), and the variance does not depend on them. `xcheck`, `v`
# and `delta` are in these scaled units; their products are not.
#
# The landing of the cube method leaves the balancing totals slightly off;
# `delta` is that imbalance, the sample's Horvitz-Thompson estimate of each
# kept column's total minus the population's (`totals`, see
# balance_totals()), and `landing` the linear form v delta of the expanded
# values: its square is the landing term of the variance.
balance_regression <- function(p, balance, strata, totals) {
  u <- which(p < 1)
  stratum_levels <- NULL
  estimate <- colSums(balance / p)
  target <- totals$balance
  xcheck <- balance[u, , drop = FALSE] / p[u]
  if (!is.null(strata)) {
    # Each stratum with units that are not certain: its indicator, whose
    # estimate is the stratum's sample size and whose total is its sum of
    # probabilities.
    codes <- factor(as.character(strata[u]), exclude = NULL)
    xcheck <- cbind(xcheck, outer(as.integer(codes), seq_len(nlevels(codes)), "==") + 0)
    stratum_levels <- levels(codes)
    first <- match(stratum_levels, as.character(codes))
    estimate <- c(estimate, tabulate(match(as.character(strata), stratum_levels),
                                     length(stratum_levels)))
    target <- c(target, totals$strata[u][first])
  }
  xcheck <- unname(xcheck)
  bad <- first_true(rowSums(!is.finite(xcheck)) > 0)
  if (!is.na(bad)) {
    stop_input(sprintf(paste0("the balanced variance cannot be computed: `balance` divided by ",
                              "`prob` is not finite for the unit at position %d of `sample`; ",
                              "divide the column by a power of ten"), u[bad]),
               arg = NULL, call. = FALSE)
  }
  c_u <- 1 - p[u]
  m <- length(u)
  q <- 0L
  v <- matrix(0, m, 0L)
  delta <- numeric()
  keep <- integer()
  scale <- rep(1, ncol(xcheck))
  if (m > 0L && ncol(xcheck) > 0L) {
    scale <- apply(abs(xcheck), 2L, max)
    scale[!(scale > 0)] <- 1
    xcheck <- xcheck / rep(scale, each = m)
    z <- sqrt(c_u) * xcheck
    dec <- qr(z, tol = 1e-9)
    q <- dec$rank
    keep <- dec$pivot[seq_len(q)]
    xcheck <- xcheck[, keep, drop = FALSE]
    delta <- (estimate[keep] - target[keep]) / scale[keep]
    if (q > 0L) {
      r <- qr.R(dec)[seq_len(q), seq_len(q), drop = FALSE]
      # v = c xcheck A^-1 = sqrt(c) Q R^-T.
      v <- t(backsolve(r, t(sqrt(c_u) * qr.Q(dec)[, seq_len(q), drop = FALSE])))
    }
  } else {
    xcheck <- matrix(0, m, 0L)
  }
  landing <- if (q > 0L) v %*% delta else matrix(0, m, 1L)
  if (!all(is.finite(v)) || !all(is.finite(landing))) {
    stop_input(paste0("the balanced variance cannot be computed: the regression on the ",
                      "balancing variables gives values that are not finite; check `balance` ",
                      "for columns that overflow"), arg = NULL, call. = FALSE)
  }
  list(u = u, xcheck = xcheck, v = v, c = c_u, q = q, delta = delta, landing = landing,
       f = if (m > q) m / (m - q) else NaN, keep = keep, scale = scale, target = target,
       levels = stratum_levels)
}

# The landing term from redraws: `redraw()` draws `redraws` further samples
# of the same design, on a stream of its own (R's generator seeded with
# `seed`, and put back as it was afterwards, so the caller's stream does not
# move). Sigma, the mean of delta t(delta) over them, replaces the one
# observed imbalance: the landing forms become the columns of
# v Sigma^(1/2), whose squares sum to t(B) Sigma B.
landing_from_redraws <- function(reg, redraw, redraws, seed, prob, balance, strata) {
  if (reg$q == 0L) return(reg)
  deltas <- with_own_stream(seed, vapply(seq_len(redraws), function(r) {
    s <- as_sample_units(redraw(), length(prob), "redraw()")
    check_sampled_prob(prob[s], s)
    estimate <- colSums(balance[s, , drop = FALSE] / prob[s])
    if (!is.null(reg$levels)) {
      estimate <- c(estimate, tabulate(match(as.character(strata[s]), reg$levels),
                                       length(reg$levels)))
    }
    (estimate[reg$keep] - reg$target[reg$keep]) / reg$scale[reg$keep]
  }, numeric(reg$q)))
  deltas <- matrix(deltas, nrow = reg$q)
  if (!all(is.finite(deltas))) {
    stop_input("the samples of `redraw()` give balancing totals that are not finite",
               arg = NULL, call. = FALSE)
  }
  sigma <- tcrossprod(deltas) / redraws
  eig <- eigen(sigma, symmetric = TRUE)
  reg$landing <- reg$v %*% (eig$vectors %*% diag(sqrt(pmax(eig$values, 0)), reg$q))
  reg
}

# Evaluates `expr` with R's generator seeded with `seed`, then puts the
# generator's state back as it was (also when `expr` fails).
with_own_stream <- function(seed, expr) {
  env <- globalenv()
  saved <- if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    get(".Random.seed", envir = env, inherits = FALSE)
  }
  on.exit(if (is.null(saved)) {
    if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  } else {
    assign(".Random.seed", saved, envir = env)
  })
  set.seed(seed)
  expr
}

# The redraw arguments of the balanced variance: NULL, or a list with the
# function, the number of redraws and the seed.
check_redraw <- function(redraw, redraws, redraw_seed, design) {
  if (is.null(redraw)) return(NULL)
  if (!design %in% c("balanced", "doubly_balanced")) {
    stop_input(sprintf(paste0("`redraw` is given but `design = \"%s\"` does not use it: redraws ",
                              "serve the landing term of the balanced designs"), design),
               arg = "redraw", call. = FALSE)
  }
  if (!is.function(redraw)) {
    stop_input(sprintf(paste0("`redraw` must be a function without arguments that draws a ",
                              "sample of the same design, such as `function() cube(prob, ",
                              "balance)`, not %s"), describe_type(redraw)),
               arg = "redraw", call. = FALSE)
  }
  redraws <- as_count(redraws, "redraws")
  if (redraws < 2L) {
    stop_input(sprintf("`redraws` must be at least 2, not %d", redraws),
               arg = "redraws", call. = FALSE)
  }
  seed <- as_count(redraw_seed, "redraw_seed")
  list(draw = redraw, redraws = redraws, seed = seed)
}

# The population totals the balanced designs aim at, which the landing
# term compares the sample with: the column totals of `balance` over the
# units of positive probability and, with strata, each sampled unit's
# stratum sum of probabilities (its expected sample size).
balance_totals <- function(balance, prob, strata = NULL, units = NULL) {
  used <- prob > 0
  rows <- balance[used, , drop = FALSE]
  bad <- first_true(rowSums(!is.finite(rows)) > 0)
  if (!is.na(bad)) {
    stop_input(sprintf(paste0("`balance` must be finite for the units of positive probability, ",
                              "whose totals the balanced variance compares the sample with: ",
                              "unit %d is not"), which(used)[bad]), arg = "balance", call. = FALSE)
  }
  total <- colSums(rows)
  if (!all(is.finite(total))) {
    stop_input(sprintf(paste0("the total of `balance` column %d overflows: divide the column ",
                              "by a power of ten"), first_true(!is.finite(total))),
               arg = NULL, call. = FALSE)
  }
  by_stratum <- if (!is.null(strata)) {
    codes <- as.integer(strata)
    sums <- as.numeric(tapply(prob, factor(codes, seq_len(max(codes))), sum))
    sums[codes[units]]
  }
  list(balance = unname(total), strata = by_stratum)
}

# The residuals of the regression for all n positions (0 at certain units).
balance_residuals <- function(reg, w) {
  e <- numeric(length(w))
  wu <- w[reg$u]
  e[reg$u] <- if (reg$q > 0L) wu - drop(reg$xcheck %*% crossprod(reg$v, wu)) else wu
  e
}

# The landing term of the variance: the square of the observed imbalance of
# the balancing totals times the regression coefficients of the expanded
# values, (t(delta) B)^2 with B = t(v) w.
balance_landing <- function(reg, w) {
  if (length(reg$u) == 0L) return(0)
  sum(crossprod(reg$landing, w[reg$u])^2)
}

# The forms of a design over the n sampled positions, as described at the
# top of the file. `fixed_size` has none: survey's own approximation serves.
variance_forms <- function(design, p, xs, bs, strata, k, totals = NULL, redraw = NULL) {
  n <- length(p)
  groups <- stratum_groups(n, strata)
  empty <- list(n = n, i = integer(), j = integer(), coef = numeric(), n_forms = 0L,
                U = NULL, V = NULL, inestimable = character(), degf = 0L)
  switch(design,
    poisson = {
      u <- which(p < 1)
      empty[c("i", "j", "coef", "n_forms", "degf")] <-
        list(seq_along(u), u, sqrt(1 - p[u]), length(u), length(u) - length(groups))
      empty
    },
    spatially_balanced = c(list(n = n, U = NULL, V = NULL,
                                degf = sum(p < 1) - length(groups)),
                           local_mean_entries(p, xs, groups, k)),
    balanced = {
      reg <- with_redraws(balance_regression(p, bs, strata, totals), redraw)
      m <- length(reg$u)
      d <- sqrt(reg$f * reg$c)
      V <- matrix(0, n, reg$q)
      V[reg$u, ] <- reg$v
      empty[c("i", "j", "coef", "n_forms", "U", "V", "degf")] <-
        list(seq_len(m), reg$u, d, m, d * reg$xcheck, V, m - reg$q)
      empty$landing <- landing_form(reg, n)
      if (m > 0L && is.nan(reg$f)) empty$inestimable <- "balance"
      empty
    },
    doubly_balanced = {
      reg <- with_redraws(balance_regression(p, bs, strata, totals), redraw)
      forms <- c(list(n = n, degf = length(reg$u) - max(reg$q, length(groups)),
                      landing = landing_form(reg, n)),
                 local_mean_entries(p, xs, groups, k))
      # L (I - xcheck t(v)) on the uncertain units: U = L xcheck.
      xfull <- matrix(0, n, reg$q)
      xfull[reg$u, ] <- reg$xcheck
      V <- matrix(0, n, reg$q)
      V[reg$u, ] <- reg$v
      forms$U <- if (reg$q > 0L) sparse_times(forms, xfull) else NULL
      forms$V <- if (reg$q > 0L) V else NULL
      forms
    })
}

# The regression with the landing term from redraws when `redraw` (the
# list of check_redraw() with the population's `prob`, `balance` and
# `strata` added) is given.
with_redraws <- function(reg, redraw) {
  if (is.null(redraw)) return(reg)
  landing_from_redraws(reg, redraw$draw, redraw$redraws, redraw$seed, redraw$prob,
                       redraw$balance, redraw$strata)
}

# The landing forms over all n positions (0 at certain units).
landing_form <- function(reg, n) {
  out <- matrix(0, n, ncol(reg$landing))
  out[reg$u, ] <- reg$landing
  out
}

# S %*% m for the sparse part of `forms` and a matrix m with one row per
# sampled position: one row per form.
sparse_times <- function(forms, m) {
  out <- matrix(0, forms$n_forms, ncol(m))
  if (length(forms$i) == 0L) return(out)
  s <- rowsum(forms$coef * m[forms$j, , drop = FALSE], forms$i, reorder = FALSE)
  out[as.integer(rownames(s)), ] <- s
  out
}

# The replicate deviations, transposed: t(G), n x replicates, where G w is
# the deviation of each replicate total from the full-sample total. Without
# `replicates`, G = F, one replicate per form; with it, G = E F with E a
# replicates x forms matrix of random signs divided by sqrt(replicates),
# drawn from R's stream, so that sum((G w)^2) is unbiased for sum((F w)^2).
# Nothing random: one replicate equal to the full sample. The balanced
# designs' landing form is one replicate more, kept exact in both cases.
replicate_deviations <- function(forms, replicates = NULL) {
  n <- forms$n
  if (forms$n_forms == 0L) return(matrix(0, n, 1L))
  if (is.null(replicates)) {
    gt <- matrix(0, n, forms$n_forms)
    gt[cbind(forms$j, forms$i)] <- forms$coef
    if (!is.null(forms$U)) gt <- gt - tcrossprod(forms$V, forms$U)
    return(cbind(gt, forms$landing, deparse.level = 0))
  }
  signs <- matrix(2 * (stats::runif(replicates * forms$n_forms) < 0.5) - 1,
                  forms$n_forms, replicates) / sqrt(replicates)
  # t(E S), accumulated over the entries of S in blocks.
  gt <- matrix(0, n, replicates)
  block <- max(1L, floor(4e6 / replicates))
  for (from in seq(1L, length(forms$i), by = block)) {
    e <- from:min(length(forms$i), from + block - 1L)
    s <- rowsum(forms$coef[e] * signs[forms$i[e], , drop = FALSE], forms$j[e], reorder = FALSE)
    rows <- as.integer(rownames(s))
    gt[rows, ] <- gt[rows, ] + s
  }
  if (!is.null(forms$U)) gt <- gt - forms$V %*% crossprod(forms$U, signs)
  cbind(gt, forms$landing, deparse.level = 0)
}
