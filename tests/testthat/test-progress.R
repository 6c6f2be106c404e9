# Progress of long designs: reported from the core's poll, never changing a
# draw; through progressr only when a handler listens.

# A population large enough for lpm2 to run past a few progress reports.
progress_population <- function(n_units = 4e5) {
  withr::with_seed(31, list(x = cbind(stats::runif(n_units), stats::runif(n_units)),
                            prob = rep(0.01, n_units)))
}

# The designs whose progress the tests watch, each as a draw of the same
# population: whole, by strata (serially and, with future.apply, in
# futures) and by tiles; with `with_brewer`, Brewer's design by strata too.
progress_cases <- function(with_brewer = FALSE) {
  pop <- progress_population()
  strata <- rep(1:2, each = length(pop$prob) / 2)
  cases <- list(
    list(name = "lpm2", draw = function() lpm2(pop$prob, pop$x)),
    list(name = "lpm2, strata", draw = function() lpm2(pop$prob, pop$x, strata = strata)),
    list(name = "poisson, strata", draw = function() poisson_design(pop$prob, strata = strata)),
    if (with_brewer) {
      list(name = "brewer, strata",
           draw = function() brewer(pop$prob[1:2000], strata = strata[1:2000]))
    },
    list(name = "tiles", draw = function() draw_in_tiles(pop$prob, pop$x, 4))
  )
  if (requireNamespace("future.apply", quietly = TRUE)) {
    cases <- c(cases, list(
      list(name = "lpm2, strata in futures",
           draw = function() lpm2(pop$prob, pop$x, strata = strata, parallel = TRUE))))
  }
  Filter(Negate(is.null), cases)
}

test_that("the core reports growing fractions to the progress function and draws the same", {
  pop <- progress_population()
  set.seed(8)
  plain <- lpm2(pop$prob, pop$x)
  after_plain <- runif(1)
  seen <- numeric()
  call_routine("call_progress", function(fraction) seen <<- c(seen, fraction))
  on.exit(call_routine("call_progress", NULL), add = TRUE)
  set.seed(8)
  reported <- .Call(routine("call_spatially_balanced"), pop$prob, pop$x, 1e-12, 50L, "lpm_2")
  after_reported <- runif(1)
  call_routine("call_progress", NULL)
  expect_identical(reported, plain)
  expect_identical(after_reported, after_plain)
  # At most every 200 ms: a run of half a second or more reports at least once.
  expect_gte(length(seen), 1L)
  expect_true(all(seen > 0 & seen < 1))
  expect_false(is.unsorted(seen, strictly = TRUE))
  # Cleared: the next call reports nothing.
  seen <- numeric()
  set.seed(8)
  expect_identical(lpm2(pop$prob, pop$x), plain)
  expect_length(seen, 0L)
})

test_that("an error in the progress function ends the call as that error, and nothing is left behind", {
  pop <- progress_population()
  call_routine("call_progress", function(fraction) stop("progress failed at ", fraction > 0))
  on.exit(call_routine("call_progress", NULL), add = TRUE)
  expect_error(.Call(routine("call_spatially_balanced"), pop$prob, pop$x, 1e-12, 50L, "lpm_2"),
               "progress failed at TRUE", fixed = TRUE)
  call_routine("call_progress", NULL)
  set.seed(2)
  s <- lpm2(pop$prob[1:1000], pop$x[1:1000, ])
  expect_length(s, 10L)
  expect_identical(error_text(call_routine("call_progress", 1)),
                   "Argument `r_callback` must be function, not double")
})

test_that("progressr shows a design's progress and the sample is the one drawn without it", {
  skip_if_not_installed("progressr")
  cases <- progress_cases()
  if (requireNamespace("future.apply", quietly = TRUE)) {
    old_plan <- future::plan(future::sequential)
    on.exit(future::plan(old_plan), add = TRUE)
  }
  withr::local_options(progressr.enable = TRUE)
  for (case in cases) {
    set.seed(3)
    plain <- case$draw()
    after_plain <- runif(1)
    steps <- list()
    handler <- progressr::make_progression_handler("marlune_test", reporter = list(
      update = function(config, state, progression, ...) {
        steps[[length(steps) + 1L]] <<- state$step
      }))
    set.seed(3)
    shown <- progressr::with_progress(case$draw(), handlers = handler)
    after_shown <- runif(1)
    expect_identical(shown, plain, info = case$name)
    expect_identical(after_shown, after_plain, info = case$name)
    steps <- unlist(steps)
    # In thousandths of the units, up to the whole.
    expect_gte(length(steps), 2L)
    expect_false(is.unsorted(steps), info = case$name)
    expect_equal(max(steps), 1000, info = case$name)
  }
})

test_that("with no handler listening, no progress function is set", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  trace_off <- function() {
    # A design's R function sets its progress function only when progress is
    # wanted; outside with_progress() and global handlers it is not.
    expect_false(marlune:::progress_wanted())
    lpm2(rep(0.5, 4), cbind(1:4, 1:4))
  }
  expect_length(trace_off(), 2L)
  expect_true(progressr::with_progress(marlune:::progress_wanted(),
                                       handlers = progressr::handler_void()))
  withr::local_options(progressr.enable = FALSE)
  expect_false(progressr::with_progress(marlune:::progress_wanted(),
                                        handlers = progressr::handler_void()))
})

# Regression: the first and last progress signals (the progressor's start and
# the final step) and the signals between strata and tiles ran the handlers
# outside the design's random-state bracket, so a handler that drew random
# numbers changed the sample and the stream after it.
test_that("a progress handler that draws random numbers changes neither the sample nor the stream", {
  skip_if_not_installed("progressr")
  cases <- progress_cases(with_brewer = TRUE)
  if (requireNamespace("future.apply", quietly = TRUE)) {
    old_plan <- future::plan(future::sequential)
    on.exit(future::plan(old_plan), add = TRUE)
  }
  withr::local_options(progressr.enable = TRUE)
  # progressr itself calls `reset` when with_progress() starts, before any
  # design: that hook does not draw.
  seen <- character()
  drawing <- function(hook) {
    function(...) {
      seen <<- c(seen, hook)
      stats::runif(3)
      invisible(NULL)
    }
  }
  handler <- progressr::make_progression_handler("marlune_drawing", reporter = list(
    initiate = drawing("initiate"), update = drawing("update"), finish = drawing("finish")))
  for (case in cases) {
    set.seed(5)
    plain <- case$draw()
    after_plain <- runif(2)
    seen <- character()
    set.seed(5)
    shown <- progressr::with_progress(case$draw(), handlers = handler)
    after_shown <- runif(2)
    expect_identical(shown, plain, info = case$name)
    expect_identical(after_shown, after_plain, info = case$name)
    # The handler did draw: at the start, at least one step and the finish.
    expect_true(all(c("initiate", "update", "finish") %in% seen), info = case$name)
  }
  # The core keeps its stream from the progress function itself: one that
  # draws, or even reseeds, leaves the sample and the stream as they were.
  pop <- progress_population()
  set.seed(8)
  plain <- lpm2(pop$prob, pop$x)
  after_plain <- runif(1)
  reports <- 0
  call_routine("call_progress", function(fraction) {
    reports <<- reports + 1
    stats::runif(5)
    if (reports == 1) set.seed(99)
  })
  on.exit(call_routine("call_progress", NULL), add = TRUE)
  set.seed(8)
  reported <- .Call(routine("call_spatially_balanced"), pop$prob, pop$x, 1e-12, 50L, "lpm_2")
  after_reported <- runif(1)
  call_routine("call_progress", NULL)
  expect_gte(reports, 1)
  expect_identical(reported, plain)
  expect_identical(after_reported, after_plain)
})
