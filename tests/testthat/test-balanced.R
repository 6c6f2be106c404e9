# A population of 40 units with unequal probabilities summing to 10, two
# size variables, coordinates in the unit square and four strata of 10 units
# whose totals are integers (2, 3, 2, 3).
balanced_population <- function() {
  withr::with_seed(11, {
    base <- rep(c(0.1, 0.2, 0.3, 0.4), 10)
    strata <- rep(1:4, each = 10)
    prob <- numeric(40)
    for (h in 1:4) {
      i <- strata == h
      prob[i] <- base[i] * c(2, 3, 2, 3)[h] / sum(base[i])
    }
    list(prob = prob, size = runif(40, 1, 10), other = rexp(40) + 1,
         x = cbind(runif(40), runif(40)), strata = strata)
  })
}

# Horvitz-Thompson estimates of the columns of `data` from sample `s`,
# relative to their totals, minus 1.
relative_deviation <- function(data, prob, s) {
  colSums(data[s, , drop = FALSE] / prob[s]) / colSums(data) - 1
}

balanced_designs <- function(pop) {
  bal <- cbind(pop$prob, pop$size, pop$other)
  list(
    cube = function() cube(pop$prob, bal),
    lcube = function() lcube(pop$prob, pop$x, bal, bucket_size = 4),
    cube_stratified = function() cube_stratified(pop$prob, bal[, 2:3], pop$strata),
    lcube_stratified = function() lcube_stratified(pop$prob, pop$x, bal[, 2:3], pop$strata,
                                                   bucket_size = 4)
  )
}

test_that("balanced designs reach their probabilities, sizes and balance", {
  pop <- balanced_population()
  designs <- balanced_designs(pop)
  withr::local_seed(2027)
  reps <- 1500
  bal <- cbind(pop$size, pop$other)
  # The mean absolute relative deviation of Poisson sampling's estimates.
  poisson <- mean(sqrt(colSums(bal^2 * (1 - pop$prob) / pop$prob)) / colSums(bal) * sqrt(2 / pi))
  for (name in names(designs)) {
    counts <- numeric(40)
    deviation <- matrix(0, reps, 2)
    per_stratum <- matrix(0L, reps, 4)
    sizes <- integer(reps)
    for (r in seq_len(reps)) {
      s <- designs[[name]]()
      if (r <= 10) expect_false(is.unsorted(s, strictly = TRUE))
      sizes[r] <- length(s)
      per_stratum[r, ] <- tabulate(pop$strata[s], 4)
      counts[s] <- counts[s] + 1
      deviation[r, ] <- relative_deviation(bal, pop$prob, s)
    }
    # prob among the balancing columns (or the stratum sizes) fixes the size.
    expect_true(all(sizes == 10L), label = name)
    if (endsWith(name, "stratified")) {
      expect_true(all(t(per_stratum) == c(2L, 3L, 2L, 3L)), label = name)
    }
    expect_true(within_binomial(counts / reps, pop$prob, reps), label = name)
    # The landing leaves less than half of Poisson sampling's deviation (0.29
    # here) in a population this small.
    expect_lt(mean(abs(deviation)), 0.5 * poisson, label = name)
  }
})

test_that("the same seed gives the same sample, and R's stream continues after it", {
  pop <- balanced_population()
  designs <- balanced_designs(pop)
  for (name in names(designs)) {
    set.seed(21)
    a <- designs[[name]]()
    after <- runif(1)
    set.seed(21)
    expect_identical(designs[[name]](), a, label = name)
    expect_identical(runif(1), after, label = name)
  }
  # Worked draws. Two units at 0.5 balanced on the probabilities: one step
  # with u = (-1, 1) and lambda1 = lambda2 = 0.5 takes one uniform U, and
  # U < 0.5 moves the second unit to 1. The local form has exactly q + 1
  # units, so it neither draws a unit nor searches. The stratified form
  # draws two uniforms for its stratum seed first.
  for (seed in 1:6) {
    set.seed(seed)
    u <- runif(4)
    set.seed(seed)
    expect_identical(cube(c(0.5, 0.5), c(0.5, 0.5)), if (u[1] < 0.5) 2L else 1L)
    expect_identical(runif(1), u[2])
    set.seed(seed)
    expect_identical(lcube(c(0.5, 0.5), c(0, 1), c(0.5, 0.5)), if (u[1] < 0.5) 2L else 1L)
    set.seed(seed)
    s <- cube_stratified(c(0.5, 0.5), matrix(numeric(0), 2, 0), c(4, 4))
    expect_identical(s, if (u[3] < 0.5) 2L else 1L)
    expect_identical(runif(1), u[4])
  }
})

test_that("the method argument of the routines changes nothing", {
  pop <- balanced_population()
  bal <- cbind(pop$prob, pop$size)
  calls <- list(
    function(m) call_routine("call_balanced", pop$prob, bal, 1e-12, m),
    function(m) call_routine("call_doubly_balanced", pop$prob, pop$x, bal, 1e-12, 4L, m),
    function(m) call_routine("call_balanced_stratified", pop$prob, bal, pop$strata, 1e-12, m),
    function(m) call_routine("call_doubly_balanced_stratified", pop$prob, pop$x, bal,
                             pop$strata, 1e-12, 4L, m))
  for (f in calls) {
    set.seed(4)
    a <- f("cube")
    set.seed(4)
    expect_identical(f("anything else"), a)
  }
})

test_that("strata may be codes, whole numbers, factors or characters", {
  pop <- balanced_population()
  labels <- c("d", "b", "c", "a")[pop$strata]
  codes <- match(labels, sort(unique(labels)))
  forms <- list(as.integer(codes), as.double(codes), factor(labels), labels,
                data.frame(s = labels))
  set.seed(8)
  a <- cube_stratified(pop$prob, pop$size, codes)
  for (f in forms) {
    set.seed(8)
    expect_identical(cube_stratified(pop$prob, pop$size, f), a)
  }
  # Codes need not be contiguous; negative codes and codes that appear once
  # are strata of their own.
  s <- cube_stratified(rep(0.5, 6), 1:6, c(-1, -1, 7, 7, 100, 100))
  expect_identical(tabulate(match(c(-1, -1, 7, 7, 100, 100)[s], c(-1, 7, 100)), 3),
                   c(1L, 1L, 1L))
})

test_that("balanced routines validate in order and report their messages", {
  b <- routine("call_balanced")
  db <- routine("call_doubly_balanced")
  bs <- routine("call_balanced_stratified")
  dbs <- routine("call_doubly_balanced_stratified")
  p <- rep(0.5, 4)
  bal <- cbind(c(1, 2, 3, 4))
  x <- cbind(c(0, 1, 2, 3))
  none <- matrix(numeric(0), 4, 0)
  cases <- list(
    list(quote(.Call(b, p, c(1, 2, 3, 4), 1e-12, "")), "object is not matrix"),
    list(quote(.Call(b, c(1.5, p[-1]), bal, 1e-12, "")),
         "invalid range: 1.5 must be in the closed range [0, 1]"),
    list(quote(.Call(b, p, bal, 1, "")), "invalid value: 1 cannot be 1"),
    list(quote(.Call(b, rep(0.5, 3), bal, 1e-12, "")), "invalid size: 4 must be 3"),
    # Regression: balancing data without columns ended the plain form as an
    # internal invariant failure; it is refused like the local form does.
    list(quote(.Call(b, p, none, 1e-12, "")), "invalid value: 0 cannot be 0"),
    list(quote(.Call(db, p, x, none, 1e-12, 10L, "")), "invalid value: 0 cannot be 0"),
    # Without columns and with the wrong row count, the row count is
    # reported, in both forms.
    list(quote(.Call(b, rep(0.5, 3), none, 1e-12, "")), "invalid size: 4 must be 3"),
    list(quote(.Call(db, rep(0.5, 3), x[1:3, , drop = FALSE], none, 1e-12, 10L, "")),
         "invalid size: 4 must be 3"),
    list(quote(.Call(bs, p, bal, 1:4, NaN, "")), "invalid value: NaN cannot be NaN"),
    list(quote(.Call(dbs, p, x, bal, 1:4, NaN, 10L, "")), "invalid value: NaN cannot be NaN"),
    # Regression: non-finite balancing values reached the null-space step.
    list(quote(.Call(b, p, cbind(c(1, NaN, 3, 4)), 1e-12, "")),
         "balancing data must be finite: row 2, column 1 is NaN"),
    list(quote(.Call(bs, p, cbind(1, c(1, 2, -Inf, 4)), 1:4, 1e-12, "")),
         "balancing data must be finite: row 3, column 2 is -inf"),
    list(quote(.Call(b, c(1e-300, 0.5, 0.5, 0.5), cbind(c(1e10, 1, 1, 1)), 0, "")),
         "balancing data must stay finite when divided by the probability: row 1, column 1 gives inf"),
    list(quote(.Call(db, p, x, bal, 1e-12, 0L, "")), "value must be positive"),
    # Both row counts wrong: the balancing data's is reported.
    list(quote(.Call(db, p, x[1:3, , drop = FALSE], bal[1:2, , drop = FALSE], 1e-12, 10L, "")),
         "invalid size: 2 must be 4"),
    list(quote(.Call(db, p, x[1:3, , drop = FALSE], bal, 1e-12, 10L, "")),
         "invalid size: 3 must be 4"),
    list(quote(.Call(db, p, cbind(c(0, NA, 2, 3)), bal, 1e-12, 10L, "")),
         "spreading data must be finite: row 2, column 1 is NaN"),
    list(quote(.Call(dbs, p, cbind(c(Inf, 1, 2, 3)), bal, 1:4, 1e-12, 10L, "")),
         "spreading data must be finite: row 1, column 1 is inf")
  )
  for (case in cases) {
    set.seed(1)
    expect_identical(error_text(eval(case[[1]])), case[[2]])
    # None of these draws a number.
    u <- runif(1)
    set.seed(1)
    expect_identical(runif(1), u)
  }
  # Strata of the wrong length are reported after the stratum seed (two
  # uniforms) has been drawn.
  for (f in list(function() .Call(bs, p, bal, 1:3, 1e-12, ""),
                 function() .Call(dbs, p, x, bal, 1:3, 1e-12, 10L, ""))) {
    set.seed(2)
    u <- runif(3)
    set.seed(2)
    expect_identical(error_text(f()), "invalid size: 3 must be 4")
    expect_identical(runif(1), u[3])
  }
  # Units decided by their probability may carry any values.
  expect_length(cube(c(0, 0.5, 0.5, 1), cbind(c(NaN, 1, 1, Inf))), 2)
  expect_length(lcube(c(0, 0.5, 0.5, 1), cbind(c(NA, 0, 1, NA)), c(NaN, 1, 1, Inf)), 2)
})

test_that("a balancing value that overflows when divided by its probability is named", {
  skip_under_valgrind()
  pop <- balanced_population()
  expect_identical(
    error_text(cube(replace(pop$prob, 2, 1e-300), replace(pop$size, 2, 1e10), eps = 0)),
    paste("`balance` divided by `prob` must be finite for units that are not decided by `prob`:",
          "unit 2, column 1 is 1e+10 / 1e-300"))
})

test_that("balanced functions check and coerce their arguments", {
  pop <- balanced_population()
  cases <- list(
    list(quote(cube(pop$prob, pop$size[-1])), "`balance` has 39 rows but `prob` has 40 values"),
    list(quote(lcube(pop$prob, pop$x[-1, ], pop$size)), "`x` has 39 rows but `prob` has 40 values"),
    list(quote(cube(c(0.5, NA), c(1, 2))), "`prob` must not be missing: unit 2 is NA"),
    list(quote(cube(c(0.5, -0.5), c(1, 2))), "`prob` must be probabilities in [0, 1]: unit 2 is -0.5"),
    list(quote(cube(pop$prob, matrix(numeric(0), 40, 0))),
         "`balance` must have at least one column: the design balances on its columns"),
    list(quote(lcube(pop$prob, pop$x, matrix(numeric(0), 40, 0))),
         "`balance` must have at least one column: the design balances on its columns"),
    list(quote(cube(pop$prob, data.frame(a = letters[1:40]))),
         "`balance` must have numeric columns only: column `a` is a character vector"),
    list(quote(cube(pop$prob, t(cbind(pop$size, pop$other)))),
         "`balance` has 2 rows but `prob` has 40 values; it has 40 columns: pass `t(balance)` if units are in columns"),
    list(quote(cube(pop$prob, replace(pop$size, 7, NaN))),
         "`balance` must be finite for units that are not decided by `prob`: unit 7, column 1 is NaN"),
    list(quote(cube_stratified(pop$prob, cbind(pop$size, replace(pop$other, 9, -Inf)), pop$strata)),
         "`balance` must be finite for units that are not decided by `prob`: unit 9, column 2 is -Inf"),
    list(quote(lcube(pop$prob, replace(pop$x, 3, Inf), pop$size)),
         "`x` must be finite for units that are not decided by `prob`: unit 3, column 1 is Inf"),
    list(quote(lcube_stratified(pop$prob, replace(pop$x, 43, NA), pop$size, pop$strata)),
         "`x` must be finite for units that are not decided by `prob`: unit 3, column 2 is NA"),
    list(quote(cube(pop$prob, pop$size, eps = 1)), "`eps` must be in [0, 1), not 1"),
    list(quote(cube_stratified(pop$prob, pop$size, pop$strata, eps = NA)), "`eps` must be a single number"),
    list(quote(cube_stratified(pop$prob, pop$size, pop$strata[-1])),
         "`strata` has 39 values but `prob` has 40 values"),
    list(quote(cube_stratified(pop$prob, pop$size, replace(pop$strata, 5, NA))),
         "`strata` must not be NA: unit 5 is NA"),
    list(quote(cube_stratified(pop$prob, pop$size, replace(pop$strata, 3, NA_character_))),
         "`strata` must not be NA: unit 3 is NA"),
    list(quote(cube_stratified(pop$prob, pop$size, pop$strata + 0.5)),
         "`strata` must be stratum codes (whole numbers, texts or a factor): unit 1 is 1.5"),
    list(quote(cube_stratified(pop$prob, pop$size, as.list(pop$strata))),
         "`strata` must be stratum codes (whole numbers, texts or a factor), not list"),
    list(quote(lcube(pop$prob, pop$x, pop$size, bucket_size = 0)), "`bucket_size` must be at least 1, not 0"),
    list(quote(lcube_stratified(pop$prob, pop$x, pop$size, pop$strata, bucket_size = 2.5)),
         "`bucket_size` must be a single whole number")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
  # A wide eps is allowed, with a warning.
  expect_warning(cube(pop$prob, pop$size, eps = 0.2), "`eps` is 0.2")

  # Data frames and integer matrices are read like numeric matrices, and
  # the data are never written.
  bal <- cbind(pop$prob, round(pop$size))
  bal_i <- matrix(as.integer(bal[, 2]), ncol = 1)
  set.seed(3)
  a <- lcube(pop$prob, pop$x, cbind(pop$prob, bal_i))
  xd <- pop$x + 0
  copy <- xd + 0
  set.seed(3)
  expect_identical(lcube(data.frame(p = pop$prob), as.data.frame(xd),
                         data.frame(p = pop$prob, s = bal_i[, 1])), a)
  expect_identical(xd, copy)
  # A stratified design balancing on nothing keeps only the stratum sizes.
  s <- cube_stratified(pop$prob, matrix(numeric(0), 40, 0), pop$strata)
  expect_identical(tabulate(pop$strata[s], 4), c(2L, 3L, 2L, 3L))
})

test_that("a domain indicator that is 0 for the first unit is balanced", {
  # Regression: a balancing column that is 0 for the first candidate of a
  # step ended the call with "panic happened".
  withr::local_seed(14)
  prob <- rep(0.5, 12)
  domain <- rep(c(0, 1), 6)
  for (f in list(function() cube(prob, domain * prob),
                 function() lcube(prob, seq_len(12), domain * prob),
                 function() cube_stratified(prob, domain, rep(1:2, each = 6)))) {
    for (r in 1:50) {
      s <- f()
      expect_identical(sum(domain[s]), 3)
    }
  }
})

test_that("balance and inclusion frequencies agree with the sampling package", {
  skip_if_not_installed("sampling")
  pop <- balanced_population()
  withr::local_seed(33)
  reps <- 400
  X <- cbind(pop$prob, pop$size, pop$other)
  peers <- list(
    list("cube", function() cube(pop$prob, X),
         function() which(sampling::samplecube(X, pop$prob, comment = FALSE) > 0.5)),
    # The peer's fast flight, finished by its own landing.
    list("fastflightcube", function() cube(pop$prob, X),
         function() {
           flight <- sampling::fastflightcube(X, pop$prob, comment = FALSE)
           which(sampling::landingcube(X, flight, pop$prob, comment = FALSE) > 0.5)
         }),
    list("balancedstratification",
         function() cube_stratified(pop$prob, X[, 2:3], pop$strata),
         function() which(sampling::balancedstratification(X[, 2:3], pop$strata, pop$prob,
                                                          comment = FALSE) > 0.5))
  )
  for (peer in peers) {
    freq <- list(ours = numeric(40), theirs = numeric(40))
    deviation <- list(ours = 0, theirs = 0)
    for (r in seq_len(reps)) {
      for (side in c("ours", "theirs")) {
        s <- suppressWarnings(if (side == "ours") peer[[2]]() else peer[[3]]())
        freq[[side]][s] <- freq[[side]][s] + 1 / reps
        deviation[[side]] <- deviation[[side]] +
          mean(abs(relative_deviation(X[, 2:3], pop$prob, s))) / reps
      }
    }
    # Both reach the probabilities; our balance is about as good as theirs.
    expect_true(within_binomial(freq$ours, pop$prob, reps), label = peer[[1]])
    expect_true(within_binomial(freq$theirs, pop$prob, reps), label = peer[[1]])
    expect_lt(deviation$ours, 1.5 * deviation$theirs + 0.01, label = peer[[1]])
  }
})

# 60 units in 6 strata of 10, probabilities proportional to size summing to
# 12 overall but to fractions within the strata; three balancing columns.
fractional_population <- function() {
  withr::with_seed(18, {
    size <- rgamma(60, 2) + 0.2
    list(prob = inclusion_probabilities(size, 12), size = size,
         bal = cbind(size, runif(60), rexp(60)), x = cbind(runif(60), runif(60)),
         strata = rep(c("a", "b", "c", "d", "e", "f"), each = 10))
  })
}

test_that("the joint landing keeps the total size when stratum sums are not whole", {
  pop <- fractional_population()
  sums <- tapply(pop$prob, pop$strata, sum)
  expect_true(all(abs(sums - round(sums)) > 0.01))
  designs <- list(
    joint = function() cube_stratified(pop$prob, pop$bal, pop$strata, landing = "joint"),
    local_joint = function() lcube_stratified(pop$prob, pop$x, pop$bal, pop$strata,
                                              bucket_size = 3, landing = "joint"))
  withr::local_seed(99)
  reps <- 1000
  for (name in names(designs)) {
    counts <- numeric(60)
    sizes <- integer(reps)
    per_stratum <- matrix(0L, reps, 6)
    for (r in seq_len(reps)) {
      s <- suppressWarnings(designs[[name]]())
      sizes[r] <- length(s)
      per_stratum[r, ] <- table(factor(pop$strata[s], letters[1:6]))
      counts[s] <- counts[s] + 1
    }
    expect_true(all(sizes == 12L), label = name)
    expect_true(all(t(per_stratum) >= as.vector(floor(sums)) &
                      t(per_stratum) <= as.vector(ceiling(sums))), label = name)
    expect_true(within_binomial(counts / reps, pop$prob, reps), label = name)
  }
  # The default landing decides each stratum's size alone: the total varies.
  sizes <- replicate(200, length(suppressWarnings(cube_stratified(pop$prob, pop$bal,
                                                                  pop$strata))))
  expect_gt(length(unique(sizes)), 1)
})

test_that("both landings warn about stratum sums that are not whole, naming the strata", {
  pop <- fractional_population()
  expect_warning(cube_stratified(pop$prob, pop$bal, pop$strata),
                 paste0("`prob` does not sum to a whole number in 6 strata ",
                        "(\"a\", \"b\", \"c\", \"d\", \"e\" and 1 more): their sizes vary ",
                        "between the whole numbers around their sums, and the total sample ",
                        "size varies; `landing = \"joint\"` keeps it. ",
                        "`inclusion_probabilities(size, n, strata)` gives whole stratum sizes"),
                 fixed = TRUE)
  expect_warning(lcube_stratified(pop$prob, pop$x, pop$bal, pop$strata, landing = "joint"),
                 "in 6 strata .*the total size is kept")
  whole <- inclusion_probabilities(pop$size, c(a = 2, b = 2, c = 2, d = 2, e = 2, f = 2),
                                   strata = pop$strata)
  expect_warning(cube_stratified(pop$prob * 0.97, pop$bal, pop$strata, landing = "joint"),
                 "and so does the total size")
  expect_no_warning(cube_stratified(whole, pop$bal, pop$strata, landing = "joint"))
  expect_no_warning(cube_stratified(whole, pop$bal, pop$strata))
  one <- whole
  one[c(1, 60)] <- one[c(1, 60)] + c(0.25, -0.25)
  expect_warning(cube_stratified(one, pop$bal, pop$strata), "in 2 strata (\"a\", \"f\")",
                 fixed = TRUE)
  for (bad in list("both", NA_character_, c("joint", "strata"), 1)) {
    expect_error(cube_stratified(whole, pop$bal, pop$strata, landing = bad),
                 "`landing` must be \"strata\" or \"joint\"", fixed = TRUE)
  }
})

test_that("the joint landing keeps whole stratum sizes, the seed and R's stream", {
  pop <- balanced_population()
  bal <- cbind(pop$size, pop$other)
  for (f in list(
    function() cube_stratified(pop$prob, bal, pop$strata, landing = "joint"),
    function() lcube_stratified(pop$prob, pop$x, bal, pop$strata, bucket_size = 4,
                                landing = "joint"))) {
    for (seed in 1:30) {
      set.seed(seed)
      s <- f()
      after <- runif(1)
      expect_identical(tabulate(pop$strata[s], 4), c(2L, 3L, 2L, 3L))
      set.seed(seed)
      expect_identical(f(), s)
      expect_identical(runif(1), after)
    }
  }
  # Many strata: the stratum sizes hold (two units out of 10 in each).
  strata <- rep(1:400, each = 10)
  s <- cube_stratified(rep(0.2, 4000), cbind(seq_len(4000) %% 7, sqrt(seq_len(4000))),
                       strata, landing = "joint")
  expect_true(all(tabulate(strata[s], 400) == 2L))
})

test_that("with many balancing variables the joint landing suppresses them and keeps the size", {
  # 19 strata of one unit and 18 balancing variables: the 19 units are more
  # than the optimal landing takes, so balancing variables give way, the
  # total size last.
  withr::local_seed(5)
  p <- inclusion_probabilities(runif(19) + 0.5, 7)
  bal <- matrix(runif(19 * 18), 19)
  reps <- 2000
  counts <- numeric(19)
  for (r in seq_len(reps)) {
    s <- suppressWarnings(cube_stratified(p, bal, 1:19, landing = "joint"))
    expect_length(s, 7)
    counts[s] <- counts[s] + 1
  }
  expect_true(within_binomial(counts / reps, p, reps))
})

test_that("the joint landing balances about as well as balancedstratification's optimal landing", {
  skip_if_not_installed("sampling")
  pop <- fractional_population()
  withr::local_seed(41)
  reps <- 300
  bal <- pop$bal[, 2:3]
  dev <- c(ours = 0, theirs = 0)
  for (r in seq_len(reps)) {
    s <- suppressWarnings(cube_stratified(pop$prob, pop$bal, pop$strata, landing = "joint"))
    dev["ours"] <- dev["ours"] + mean(abs(relative_deviation(bal, pop$prob, s))) / reps
    t <- which(sampling::balancedstratification(pop$bal, match(pop$strata, letters), pop$prob,
                                                comment = FALSE, method = 1) > 0.5)
    dev["theirs"] <- dev["theirs"] + mean(abs(relative_deviation(bal, pop$prob, t))) / reps
  }
  expect_lt(dev[["ours"]], 1.15 * dev[["theirs"]])
})
