test_that("near_replacements() gives the k nearest unsampled units, ties by unit number", {
  # A 10 x 10 grid: many equal distances.
  xy <- as.matrix(expand.grid(x = 1:10, y = 1:10))
  s <- c(45L, 1L, 100L, 46L)
  r <- near_replacements(s, xy, k = 5)
  expect_identical(names(r), c("unit", "replacement", "rank", "distance"))
  expect_identical(r$unit, rep(s, each = 5))
  expect_identical(r$rank, rep(1:5, 4))
  for (u in s) {
    d <- sqrt(colSums((t(xy) - xy[u, ])^2))
    d[s] <- Inf
    want <- order(d, seq_along(d))[1:5]
    expect_identical(r$replacement[r$unit == u], want, info = u)
    expect_equal(r$distance[r$unit == u], d[want], info = u)
  }
  expect_false(any(r$replacement %in% s))
  # Unit 45 (5, 5): its neighbours 35, 55 and 44 at distance 1 (46 is sampled),
  # then the four diagonals.
  expect_identical(r$replacement[1:5], c(35L, 44L, 55L, 34L, 36L))

  # At scale, against brute force on a few units.
  set.seed(9)
  N <- 20000
  big <- cbind(runif(N), runif(N))
  s <- lpm2(rep(200 / N, N), big)
  r <- near_replacements(s, big, k = 3)
  expect_identical(nrow(r), 600L)
  for (u in s[c(1, 77, 200)]) {
    d <- sqrt(colSums((t(big) - big[u, ])^2))
    d[s] <- Inf
    expect_identical(r$replacement[r$unit == u], order(d, seq_along(d))[1:3])
  }
  # An over-sample counts as sampled in all its groups; an indicator works too.
  over <- hlpm2(rep(12 / 100, 100), xy, sizes = c(10, 2))
  ro <- near_replacements(over, xy)
  expect_false(any(ro$replacement %in% over$unit))
  expect_identical(near_replacements(as_indicator(s, N), big, k = 3), r)

  expect_identical(error_text(near_replacements(1:99, xy, k = 2)),
                   "`k` must be at most the number of unsampled units (1), not 2")
  expect_identical(error_text(near_replacements(1, replace(xy, 3, NA))),
                   "`x` must be finite: unit 3 is not")
  expect_identical(error_text(near_replacements(c(1, 1), xy)),
                   "`sample` lists unit 1 twice: elements 1 and 2")
})

test_that("near_replacements() ranks and measures coordinates of any magnitude", {
  # Guards against squared distances that overflow to Inf (near 1e200) or underflow to 0 (near 1e-170).
  expect_identical(near_replacements(1, rbind(c(0, 0), c(3e200, 0), c(1e200, 0)), k = 2),
                   data.frame(unit = 1L, replacement = c(3L, 2L), rank = 1:2,
                              distance = c(1e200, 3e200)))
  tiny <- near_replacements(1, rbind(c(0, 0), c(3e-170, 0), c(1e-170, 0)), k = 2)
  expect_identical(tiny$replacement, c(3L, 2L))
  expect_equal(tiny$distance, c(1e-170, 3e-170))
  # A frame with ties, moved by powers of two from 2^-1000 to 2^1000: the same
  # replacements, and distances scaled exactly.
  set.seed(14)
  base <- cbind(sample(0:20, 300, TRUE), runif(300, -3, 3))
  s <- c(5L, 77L, 150L, 299L)
  want <- near_replacements(s, base, k = 4)
  for (e in c(-1000, -560, -201, -199, 199, 201, 560, 1000)) {
    got <- near_replacements(s, base * 2^e, k = 4)
    expect_identical(got$replacement, want$replacement, info = e)
    expect_identical(got$distance, want$distance * 2^e, info = e)
  }
  # A distance beyond the largest double is Inf, ranked last.
  far <- near_replacements(1, rbind(c(0, 0), c(-1.7e308, 1e308), c(1.7e308, 0)), k = 2)
  expect_identical(far$replacement, c(3L, 2L))
  expect_identical(far$distance, c(1.7e308, Inf))
})

# Regression: near_replacements() asked R nothing during its tree build and
# queries, so on millions of units a time limit or Ctrl-C waited seconds.
test_that("near_replacements() answers a time limit", {
  withr::local_seed(13)
  n <- 1e6
  x <- cbind(runif(n), runif(n))
  s <- seq.int(1L, as.integer(n), by = 5L)
  on.exit(setTimeLimit(), add = TRUE)
  started <- Sys.time()
  outcome <- tryCatch({
    setTimeLimit(elapsed = 0.2, transient = TRUE)
    near_replacements(s, x, k = 50)
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  expect_match(outcome, "time limit")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 1.5)
  expect_identical(near_replacements(2L, cbind(c(0, 1, 3)), k = 2)$replacement, c(1L, 3L))
})
