# Joint inclusion probabilities against the designs' own definitions: every
# sample of a small population is enumerated with its probability under the
# draw rule, independently of the package's formulas.

# All 2^N subsets as rows of 0/1.
all_subsets <- function(N) unname(as.matrix(expand.grid(rep(list(c(0, 1)), N))))

poisson_weight <- function(s, p) prod(ifelse(s == 1, p, 1 - p))

# The joint inclusion matrix of a design given each subset's (unnormalised)
# probability.
enumerated_joint <- function(weights, subsets) {
  w <- weights / sum(weights)
  unname(crossprod(subsets * w, subsets))
}

# Sampford's draw: a Poisson sample t of n - 1 units, then j with chance
# p[j] / sum(p), accepted when j is not in t.
sampford_weights <- function(p, subsets) {
  n <- round(sum(p))
  apply(subsets, 1, function(s) {
    if (sum(s) != n) return(0)
    sum(vapply(which(s == 1), function(j) {
      t <- s
      t[j] <- 0
      poisson_weight(t, p) * p[j] / sum(p)
    }, numeric(1)))
  })
}

# The systematic walk in unit order from the start x: unit i is taken when x
# lies in [T, T + p[i]] and x then moves one step on.
systematic_walk <- function(p, x) {
  taken <- numeric(length(p))
  total <- 0
  for (i in seq_along(p)) {
    if (total <= x && x <= p[i] + total) {
      taken[i] <- 1
      x <- x + 1
    }
    total <- total + p[i]
  }
  taken
}

# The starts in [0, 1) cut into the pieces on which the sample is one and
# the same, each weighted by its length.
systematic_enumerated <- function(p) {
  ends <- Reduce(`+`, p, accumulate = TRUE)
  cuts <- sort(unique(c(0, 1, ends - floor(ends))))
  J <- matrix(0, length(p), length(p))
  for (k in seq_len(length(cuts) - 1L)) {
    s <- systematic_walk(p, (cuts[k] + cuts[k + 1L]) / 2)
    J <- J + (cuts[k + 1L] - cuts[k]) * outer(s, s)
  }
  J
}

enumerate_design <- function(design, p, n = NULL) {
  subsets <- all_subsets(length(p))
  switch(design,
    poisson = enumerated_joint(apply(subsets, 1, poisson_weight, p = p), subsets),
    conditional_poisson = enumerated_joint(
      apply(subsets, 1, poisson_weight, p = p) * (rowSums(subsets) == n), subsets),
    sampford = enumerated_joint(sampford_weights(p, subsets), subsets),
    systematic = systematic_enumerated(p))
}

scaled <- function(p, n) p * n / sum(p)

test_that("joint inclusion probabilities match the enumeration of every sample", {
  set.seed(11)
  cases <- list(
    list("poisson", runif(7)),
    list("poisson", c(0, 1, 0.3, 0.6, 0.5)),
    list("conditional_poisson", runif(7, 0.05, 0.95), n = 3),
    list("conditional_poisson", c(0.2, 0.2, 0.2, 0.7, 0.7, 0.01, 0.99, 0.5), n = 4),
    # Units at 0 and 1: the one at 1 is in every sample, the one at 0 in none.
    list("conditional_poisson", c(1, 0, 0.4, 0.5, 0.3, 0.8), n = 3),
    list("conditional_poisson", c(0.3, 0.6, 0.2, 0.9), n = 1),
    list("sampford", scaled(runif(7, 0.1, 1), 3)),
    list("sampford", scaled(c(1, 1, 2, 3, 4, 5, 3, 1), 4)),
    list("sampford", c(1, 0.5, 0.5, 0.25, 0.75, 0, 1)),
    list("sampford", c(0.4, 0.4, 0.4, 0.4, 0.4)),
    list("systematic", c(0.3, 0.7, 0.45, 0.9, 0.25, 0.6, 0.3, 0.5)),
    # A sum that is not whole (random size), a unit at 1 and one at 0.
    list("systematic", c(0.3, 1, 0.45, 0, 0.25, 0.6, 0.35)),
    list("systematic", rep(1 / 3, 8)),
    list("systematic", c(0.1, 0.2, 0.7, 0.9, 0.1, 0.5, 0.5))
  )
  for (case in cases) {
    design <- case[[1L]]
    p <- case[[2L]]
    label <- paste(design, paste(signif(p, 3), collapse = " "))
    J <- suppressMessages(joint_inclusion_probabilities(p, design = design, n = case$n))
    expected <- enumerate_design(design, p, case$n)
    expect_lt(max(abs(unname(J) - expected)), 1e-10, label = label)
    expect_identical(J, t(J), info = label)
    expect_identical(dimnames(J), list(as.character(seq_along(p)), as.character(seq_along(p))))
    # A fixed-size design puts n - 1 other units beside each unit.
    size <- if (design == "conditional_poisson") case$n else if (design != "poisson" &&
      abs(sum(p) - round(sum(p))) < 1e-12) round(sum(p))
    if (!is.null(size)) {
      expect_lt(max(abs(rowSums(J) - size * diag(J))), 1e-12, label = label)
    }
  }
})

test_that("Sampford's design has inclusion probabilities prob; conditional Poisson does not", {
  set.seed(12)
  p <- scaled(runif(30, 0.2, 1), 8)
  expect_lt(max(abs(diag(joint_inclusion_probabilities(p, design = "sampford", units = 1:30)) - p)),
            1e-14)
  cp <- diag(joint_inclusion_probabilities(p, design = "conditional_poisson", units = 1:30, n = 8))
  expect_equal(sum(cp), 8, tolerance = 1e-13)
  expect_gt(max(abs(cp - p)), 1e-3)
})

test_that("a sample's matrix is the rows and columns of the whole matrix, in its order", {
  set.seed(13)
  p <- scaled(runif(40, 0.1, 1), 10)
  units <- c(17L, 3L, 40L, 25L, 1L, 9L)
  for (design in c("poisson", "conditional_poisson", "sampford", "systematic")) {
    n <- if (design == "conditional_poisson") 10
    whole <- suppressMessages(joint_inclusion_probabilities(p, design = design, n = n))
    part <- joint_inclusion_probabilities(p, design = design, units = units, n = n)
    expect_equal(part, whole[units, units], tolerance = 1e-13, info = design)
    # A 0/1 indicator gives the units in increasing order.
    indicator <- as.integer(seq_along(p) %in% units)
    expect_equal(joint_inclusion_probabilities(p, design = design, units = indicator, n = n),
                 whole[sort(units), sort(units)], tolerance = 1e-13, info = design)
  }
})

test_that("the probabilities are those of the designs as drawn", {
  # Frequencies of single units and of pairs over drawn samples, within a
  # binomial bound; a matrix for another design (conditional Poisson with
  # prob as its inclusion probabilities, systematic from a shifted start)
  # fails it.
  p <- c(0.15, 0.3, 0.45, 0.5, 0.6, 0.7, 0.8, 0.5)
  designs <- list(
    conditional_poisson = function() conditional_poisson(p, 3),
    sampford = function() sampford(scaled(p, 3)),
    systematic = function() systematic(p))
  reps <- 4000
  for (design in names(designs)) {
    prob <- if (design == "sampford") scaled(p, 3) else p
    J <- suppressMessages(joint_inclusion_probabilities(prob, design = design,
                                                        n = if (design == "conditional_poisson") 3))
    withr::local_seed(14)
    counts <- matrix(0, length(p), length(p))
    for (r in seq_len(reps)) {
      s <- as.numeric(seq_along(p) %in% designs[[design]]())
      counts <- counts + outer(s, s)
    }
    upper <- upper.tri(J, diag = TRUE)
    expect_true(within_binomial(counts[upper] / reps, J[upper], reps), info = design)
  }
})

test_that("all units are computed only within max_bytes, with the size stated", {
  p <- rep(0.1, 2000)
  expect_message(J <- joint_inclusion_probabilities(p, design = "poisson"),
                 "joint inclusion probabilities of all 2000 units: 32 MB \\(2000\\^2 doubles\\)")
  expect_identical(dim(J), c(2000L, 2000L))
  expect_silent(joint_inclusion_probabilities(p, design = "poisson", units = 1:5))
  cases <- list(
    list(quote(joint_inclusion_probabilities(p, design = "poisson", max_bytes = 1e7)),
         paste0("`units` is NULL, which asks for all 2000 units: their joint inclusion ",
                "probabilities take 32 MB (2000^2 doubles), more than `max_bytes` (10 MB); ",
                "give fewer units (a sample's units give its own matrix) or raise `max_bytes`")),
    list(quote(joint_inclusion_probabilities(p, design = "poisson", units = 1:1000, max_bytes = 1e6)),
         paste0("`units` has 1000 units: their joint inclusion probabilities take 8 MB ",
                "(1000^2 doubles), more than `max_bytes` (1 MB); give fewer units (a sample's ",
                "units give its own matrix) or raise `max_bytes`")),
    list(quote(joint_inclusion_probabilities(rep(1e-3, 1e5), design = "systematic")),
         paste0("`units` is NULL, which asks for all 100000 units: their joint inclusion ",
                "probabilities take 80 GB (100000^2 doubles), more than `max_bytes` (1.1 GB); ",
                "give fewer units (a sample's units give its own matrix) or raise `max_bytes`"))
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(err, "marlune_error_argument")
    expect_identical(conditionMessage(err), case[[2L]])
  }
})

test_that("wrong arguments are refused naming the argument", {
  p <- c(0.2, 0.4, 0.6, 0.8)
  cases <- list(
    list(quote(joint_inclusion_probabilities(p, "sampford")), "n",
         paste0("`n` is the sample size of the conditional Poisson design, not \"sampford\": ",
                "name the design, `design = \"sampford\"`")),
    list(quote(joint_inclusion_probabilities(p)), "design",
         "`design` must be given: one of \"poisson\", \"conditional_poisson\", \"sampford\", \"systematic\""),
    list(quote(joint_inclusion_probabilities(p, design = "brewer")), "design",
         "`design` must be one of \"poisson\", \"conditional_poisson\", \"sampford\", \"systematic\", not \"brewer\""),
    list(quote(joint_inclusion_probabilities(p, design = "conditional_poisson", units = 1:2)), "n",
         "`n` must be given for `design = \"conditional_poisson\"`: its sample size"),
    list(quote(joint_inclusion_probabilities(p, design = "conditional_poisson", units = 1:2, n = 4)), "n",
         "`n` must be smaller than the number of units (4), not 4"),
    list(quote(joint_inclusion_probabilities(p, design = "sampford", units = 1:2, n = 2)), "n",
         paste0("`n` is the sample size of the conditional Poisson design only: ",
                "`design = \"sampford\"` takes its size from `prob`")),
    list(quote(joint_inclusion_probabilities(c(0.5, 0.7), design = "sampford", units = 1)), "sum",
         paste0("`sum(prob)` must be a whole number for sampford(), the sample size, but it is ",
                "1.2; scale `prob` to the wanted size (for example with inclusion_probabilities()) ",
                "or choose a design of random size such as poisson_design()")),
    list(quote(joint_inclusion_probabilities(p, design = "poisson", units = c(1, 5))), "units",
         paste0("`units` must hold unit numbers from 1 to 4 (or be a 0/1 indicator of length 4): ",
                "element 2 is 5")),
    list(quote(joint_inclusion_probabilities(c(0.5, 1.5), design = "poisson", units = 1)), "prob",
         "`prob` must be probabilities in [0, 1]: unit 2 is 1.5"),
    list(quote(joint_inclusion_probabilities(c(1, 1, 0, 0), design = "sampford", units = 1)), "prob",
         paste0("`prob` cannot give a Sampford sample of 2 units: as many units have probability ",
                "1 as the sample holds, and every attempt is refused"))
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = identity)
    expect_s3_class(err, "marlune_error_argument")
    expect_identical(conditionMessage(err), case[[3L]])
    expect_identical(err$argument, case[[2L]])
  }
})

test_that("samples of size 0 and 1 and empty unit lists give their trivial matrices", {
  p <- c(0.3, 0.3, 0.4)
  expect_equal(unname(joint_inclusion_probabilities(p, design = "sampford", units = 1:3)), diag(p))
  expect_equal(unname(joint_inclusion_probabilities(p, design = "conditional_poisson", units = 1:3,
                                                    n = 0)), matrix(0, 3, 3))
  expect_identical(dim(joint_inclusion_probabilities(p, design = "systematic", units = integer(0))),
                   c(0L, 0L))
})

# ---- the first implementation, in R, kept as a reference ---------------------
# Conditional Poisson and Sampford, from the distribution of the size of a
# Poisson sample of `prob`: the polynomial prod_k (1 - p_k + p_k z), whose
# coefficient of z^m is the chance of m units, truncated at z^n. For
# Sampford's design every term also carries the sum of (1 - p_k) over its
# units (the second polynomial of each pair, its derivative), as a sample s
# has probability proportional to P(Poisson sample = s) sum_{k in s} (1 - p_k).
#
# The units of `units` are the factors u_1 ... u_m, the others make Q. With
# L_a the product of Q and all factors before the current one but u_a, and
# S_b the product of the factors after u_b, the pair (a, b) with a < b needs
# the coefficient of z^(n - 2) of L_a S_b, met when the sweep reaches b. Every
# number is a sum of products of probabilities: nothing cancels.
reference_rejective <- function(prob, units, n, sampford) {
  m <- length(units)
  pu <- prob[units]
  if (m == 0L) return(matrix(0, 0L, 0L))
  if (n == 0L) return(matrix(0, m, m))
  dual <- sampford
  # Q: the units outside `units`, at degrees 0 ... n.
  q <- size_polynomial(prob[-units], n, dual)
  # S_b for b = m ... 1, at degrees 0 ... n (columns); S_m = 1.
  s0 <- matrix(0, m, n + 1L)
  s1 <- if (dual) matrix(0, m, n + 1L)
  cur0 <- c(1, numeric(n))
  cur1 <- numeric(n + 1L)
  for (b in m:1) {
    s0[b, ] <- cur0
    if (dual) s1[b, ] <- cur1
    step <- times_factor(cur0, cur1, pu[b], dual)
    cur0 <- step$f0
    cur1 <- step$f1
  }
  pij <- matrix(0, m, m)
  first <- numeric(m)
  width <- max(n - 1L, 0L)  # degrees 0 ... n - 2 of L
  l0 <- matrix(0, m, width)
  l1 <- if (dual) matrix(0, m, width)
  pre0 <- q$f0
  pre1 <- q$f1
  for (b in seq_len(m)) {
    # The unit itself, at degree n - 1: pre (degrees 0 ... n - 1) against S_b reversed.
    rev1 <- s0[b, n:1]
    c0 <- sum(pre0[1:n] * rev1)
    first[b] <- if (dual) pu[b] * (sum(pre1[1:n] * rev1) + sum(pre0[1:n] * s1[b, n:1]) +
                                     (1 - pu[b]) * c0) else pu[b] * c0
    if (b > 1L && width > 0L) {
      a <- seq_len(b - 1L)
      rev2 <- s0[b, width:1]
      c0 <- drop(l0[a, , drop = FALSE] %*% rev2)
      pab <- pu[a] * pu[b]
      pij[a, b] <- if (dual) {
        c1 <- drop(l1[a, , drop = FALSE] %*% rev2) + drop(l0[a, , drop = FALSE] %*% s1[b, width:1])
        pab * (c1 + (2 - pu[a] - pu[b]) * c0)
      } else {
        pab * c0
      }
    }
    if (width > 0L) {
      # Every L_a with a < b takes u_b's factor; L_b is the product before u_b.
      p <- pu[b]
      # The rows from b on are not in use yet: updating them too is cheaper
      # than taking the rows before b out and back.
      if (b > 1L) {
        shifted0 <- cbind(0, l0[, -width, drop = FALSE])
        if (dual) {
          l1 <- l1 * (1 - p) + cbind(0, l1[, -width, drop = FALSE]) * p + shifted0 * (p * (1 - p))
        }
        l0 <- l0 * (1 - p) + shifted0 * p
      }
      l0[b, ] <- pre0[seq_len(width)]
      if (dual) l1[b, ] <- pre1[seq_len(width)]
    }
    step <- times_factor(pre0, pre1, pu[b], dual)
    pre0 <- step$f0
    pre1 <- step$f1
  }
  # The chance of an accepted sample: of n units (and, for Sampford's design,
  # weighted by its sum of 1 - p).
  total <- if (dual) pre1[n + 1L] else pre0[n + 1L]
  if (!(total > 0)) {
    stop(sprintf(paste0(
      "`prob` cannot give a %s sample of %d units: %s"),
      if (sampford) "Sampford" else "conditional Poisson", n,
      if (sampford) "as many units have probability 1 as the sample holds, and every attempt is refused" else
        "its chance is below the smallest double"), call. = FALSE)
  }
  pij <- (pij + t(pij)) / total
  diag(pij) <- first / total
  pij
}

# The size polynomial of Poisson samples of `p` at degrees 0 ... d: f0, and
# with `dual` also f1, whose terms carry the sum of (1 - p_k) over the units
# in. Units of probability 0 leave it unchanged.
size_polynomial <- function(p, d, dual) {
  f0 <- c(1, numeric(d))
  f1 <- numeric(d + 1L)
  for (pk in p[p > 0]) {
    step <- times_factor(f0, f1, pk, dual)
    f0 <- step$f0
    f1 <- step$f1
  }
  list(f0 = f0, f1 = f1)
}

# (f0, f1) times the factor of a unit of probability p: 1 - p + p z, with the
# weight 1 - p of the unit when it is in.
times_factor <- function(f0, f1, p, dual) {
  d <- length(f0)
  up0 <- c(0, f0[-d])
  if (dual) f1 <- f1 * (1 - p) + c(0, f1[-d]) * p + up0 * (p * (1 - p))
  list(f0 = f0 * (1 - p) + up0 * p, f1 = f1)
}

# Systematic sampling in unit order. The cumulated sums are added one by one
# in double precision, as the design adds them; the start x in [0, 1) hits
# unit i when x + k lies in [T_i, T_{i+1}] for a whole k, that is x in
# [T_i - k, T_{i+1} - k] with k = floor(T_i), wrapped round 1 when it passes 1.
reference_systematic <- function(prob, units) {
  upper <- cumulated_sums(prob)
  hi <- upper[units]
  lo <- c(0, upper)[units]
  k <- floor(lo)
  from <- lo - k
  to <- hi - k
  wraps <- to > 1
  # Two pieces per unit: [from, min(to, 1)] and [0, to - 1] when it wraps.
  a1 <- from
  b1 <- pmin(to, 1)
  a2 <- rep(0, length(units))
  b2 <- ifelse(wraps, to - 1, 0)
  overlap <- function(x1, y1, x2, y2) pmax(outer(y1, y2, pmin) - outer(x1, x2, pmax), 0)
  pij <- overlap(a1, b1, a1, b1) + overlap(a1, b1, a2, b2) + overlap(a2, b2, a1, b1) +
    overlap(a2, b2, a2, b2)
  diag(pij) <- hi - lo
  pij
}

# T_1, ..., T_N: the sums of prob[1], ..., prob[i], each the previous one plus
# prob[i] in double precision (cumsum() adds in extended precision).
cumulated_sums <- function(prob) {
  out <- numeric(length(prob))
  s <- 0
  for (i in seq_along(prob)) {
    s <- s + prob[[i]]
    out[[i]] <- s
  }
  out
}

test_that("the core's matrices equal the R reference on larger populations with ties", {
  withr::local_seed(15)
  for (r in 1:6) {
    N <- sample(c(30L, 60L, 120L), 1L)
    # Ties, units at 0 and 1, and a whole sum for Sampford's design.
    p <- sample(c(0.1, 0.25, 0.5, runif(5, 0.05, 0.95)), N, replace = TRUE)
    p[sample.int(N, 2L)] <- c(0, 1)
    n <- 12L
    free <- p > 0 & p < 1
    q <- p
    q[free] <- q[free] * (n - 1) / sum(q[free])
    if (any(q > 1)) next
    units <- sample.int(N, sample(c(5L, 12L, 20L), 1L))
    label <- sprintf("N %d, %d units", N, length(units))
    expect_equal(unname(joint_inclusion_probabilities(p, design = "conditional_poisson", units = units, n = n)),
                 reference_rejective(p, units, n, sampford = FALSE), tolerance = 1e-13,
                 info = label)
    expect_equal(unname(joint_inclusion_probabilities(q, design = "sampford", units = units)),
                 reference_rejective(q, units, n, sampford = TRUE), tolerance = 1e-13,
                 info = label)
    sys <- unname(joint_inclusion_probabilities(p, design = "systematic", units = units))
    ref <- reference_systematic(p, units)
    diag(ref) <- pmin(diag(ref), 1)
    expect_equal(sys, ref, tolerance = 1e-15, info = label)
  }
})

test_that("systematic sampling keeps a unit at 1 a probability", {
  # Regression: the cumulated sums 1.57 and 1.57 + 1 lie 1 + 2^-52 apart, and
  # the unit at 1 had probabilities above 1 with itself and its partners.
  p <- c(0.48, 0.60, 0.49, 1)
  J <- joint_inclusion_probabilities(p, design = "systematic", units = 1:4)
  expect_lte(max(J), 1)
  expect_identical(J[4, 4], 1)
  expect_equal(unname(J[4, 1:3]), p[1:3], tolerance = 1e-15)
})
