# The one run every drawn design goes through (run_design()): strata,
# futures, permanent random numbers and progress handled alike for all.

# Every design that comes through the driver, called on a population of
# `n_units` with whole sums, with `strata` and `parallel` as given (and the
# one stratum's sizes named "all" when `strata` is given).
driver_designs <- function() {
  n_units <- 40L
  pop <- withr::with_seed(17, list(x = cbind(stats::runif(n_units), stats::runif(n_units)),
                                   prob = rep(0.25, n_units), prn = stats::runif(n_units)))
  plain <- function(f) function(strata, parallel) f(pop$prob, strata = strata, parallel = parallel)
  spread <- function(f) function(strata, parallel) f(pop$prob, pop$x, strata = strata, parallel = parallel)
  list(
    pop = pop,
    designs = list(
      poisson_design = plain(poisson_design), rpm = plain(rpm), spm = plain(spm),
      sequential_correlated_poisson = plain(sequential_correlated_poisson),
      systematic = plain(systematic), systematic_random_order = plain(systematic_random_order),
      brewer = plain(brewer), pareto = plain(pareto), sampford = plain(sampford),
      conditional_poisson = function(strata, parallel) {
        conditional_poisson(pop$prob, if (is.null(strata)) 10 else c(all = 10), strata = strata,
                            parallel = parallel)
      },
      lpm2 = spread(lpm2), lpm1 = spread(lpm1), lpm1s = spread(lpm1s), scps = spread(scps),
      lcps = spread(lcps),
      hlpm2 = function(strata, parallel) {
        hlpm2(pop$prob, pop$x, if (is.null(strata)) c(4, 6) else list(all = c(4, 6)),
              strata = strata, parallel = parallel)
      },
      "poisson_design, prn" = function(strata, parallel) {
        poisson_design(pop$prob, strata = strata, parallel = parallel, prn = pop$prn)
      },
      "pareto, prn" = function(strata, parallel) {
        pareto(pop$prob, strata = strata, parallel = parallel, prn = pop$prn)
      },
      "scps, prn" = function(strata, parallel) {
        scps(pop$prob, pop$x, strata = strata, parallel = parallel, prn = pop$prn)
      },
      "lcps, prn" = function(strata, parallel) {
        lcps(pop$prob, pop$x, strata = strata, parallel = parallel, prn = pop$prn)
      }
    )
  )
}

# R's random state: .Random.seed, or NULL when it is absent.
random_state <- function() get0(".Random.seed", envir = globalenv(), inherits = FALSE)

test_that("strata of one level give every design the sample and uniforms it has without strata", {
  # Fault guarded: a design whose stratified run draws otherwise than its plain run.
  table <- driver_designs()
  one <- rep("all", length(table$pop$prob))
  for (name in names(table$designs)) {
    design <- table$designs[[name]]
    set.seed(23)
    alone <- design(NULL, FALSE)
    after_alone <- stats::runif(1)
    set.seed(23)
    stratified <- design(one, FALSE)
    after_stratified <- stats::runif(1)
    expect_identical(stratified, alone, info = name)
    expect_identical(after_stratified, after_alone, info = name)
  }
})

test_that("permanent random numbers leave R's random state as it was, with or without strata", {
  # Fault guarded: a prn path that draws, or that makes random streams for its strata.
  table <- driver_designs()
  strata <- rep(c("a", "b"), length.out = length(table$pop$prob))
  prn_designs <- table$designs[grepl(", prn$", names(table$designs))]
  expect_length(prn_designs, 4L)
  for (name in names(prn_designs)) {
    for (s in list(NULL, strata)) {
      set.seed(5)
      before <- random_state()
      prn_designs[[name]](s, FALSE)
      expect_identical(random_state(), before, info = name)
    }
  }
})

test_that("`parallel` is checked, warned about and drawn alike by every design", {
  # Fault guarded: a design that ignores `parallel`, checks it otherwise, or draws
  # its strata in futures otherwise than the others.
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  table <- driver_designs()
  strata <- rep(c("a", "b"), length.out = length(table$pop$prob))
  halves <- list(a = c(2, 3), b = c(2, 3))
  warning_text <- paste0("`parallel = TRUE` has no effect without `strata`: it draws the strata in ",
                         "futures, one stratum per future, and a design without strata is drawn ",
                         "in this session as with `parallel = FALSE`")
  for (name in names(table$designs)) {
    design <- table$designs[[name]]
    e <- condition_of(design(NULL, "yes"))
    expect_s3_class(e, "marlune_error_argument")
    expect_identical(conditionMessage(e), "`parallel` must be TRUE or FALSE", info = name)
    expect_identical(e$argument, "parallel", info = name)
    # Without strata: a warning, and the serial sample and stream.
    set.seed(29)
    serial <- design(NULL, FALSE)
    after_serial <- stats::runif(1)
    set.seed(29)
    expect_warning(warned <- design(NULL, TRUE), warning_text, fixed = TRUE, info = name)
    expect_identical(warned, serial, info = name)
    expect_identical(stats::runif(1), after_serial, info = name)
  }
  # With strata: each stratum in a future of its own stream, made from R's
  # seed by the same one draw for every design; permanent numbers make no
  # streams, move nothing and give the serial sample.
  two <- function(name, parallel) {
    if (name == "conditional_poisson") {
      return(conditional_poisson(table$pop$prob, c(a = 5, b = 5), strata = strata,
                                 parallel = parallel))
    }
    if (name == "hlpm2") {
      return(hlpm2(table$pop$prob, table$pop$x, halves, strata = strata, parallel = parallel))
    }
    table$designs[[name]](strata, parallel)
  }
  set.seed(31)
  future.apply::future_lapply(1:2, function(i) NULL, future.seed = TRUE)
  after_streams <- stats::runif(1)
  for (name in names(table$designs)) {
    set.seed(31)
    in_futures <- two(name, TRUE)
    after <- stats::runif(1)
    set.seed(31)
    expect_identical(two(name, TRUE), in_futures, info = name)
    units <- if (is.data.frame(in_futures)) in_futures$unit else in_futures
    expect_false(anyDuplicated(units) > 0L, info = name)
    if (grepl(", prn$", name)) {
      set.seed(31)
      expect_identical(stats::runif(1), after, info = name)
      expect_identical(in_futures, two(name, FALSE), info = name)
    } else {
      expect_identical(after, after_streams, info = name)
    }
  }
})

test_that("every design reports its progress to the whole, with and without strata, prn and futures", {
  # Fault guarded: a path of the driver (permanent random numbers, strata, futures)
  # that shows no progress, or whose progress changes the sample or the stream.
  skip_if_not_installed("progressr")
  table <- driver_designs()
  strata <- rep(c("a", "b"), length.out = length(table$pop$prob))
  one <- rep("all", length(table$pop$prob))
  withr::local_options(progressr.enable = TRUE)
  paths <- list(list(label = "no strata", strata = NULL, parallel = FALSE),
                list(label = "one stratum", strata = one, parallel = FALSE))
  if (requireNamespace("future.apply", quietly = TRUE)) {
    old_plan <- future::plan(future::sequential)
    on.exit(future::plan(old_plan), add = TRUE)
    paths <- c(paths, list(list(label = "one stratum in a future", strata = one, parallel = TRUE)))
  }
  for (name in names(table$designs)) {
    for (path in paths) {
      info <- paste(name, path$label, sep = ", ")
      set.seed(37)
      quiet <- table$designs[[name]](path$strata, path$parallel)
      after_quiet <- stats::runif(1)
      steps <- numeric()
      handler <- progressr::make_progression_handler("marlune_driver_test", reporter = list(
        update = function(config, state, progression, ...) steps <<- c(steps, state$step)))
      set.seed(37)
      shown <- progressr::with_progress(table$designs[[name]](path$strata, path$parallel),
                                        handlers = handler)
      expect_identical(shown, quiet, info = info)
      expect_identical(stats::runif(1), after_quiet, info = info)
      expect_gte(length(steps), 1L)
      expect_equal(max(steps), 1000, info = info)
    }
  }
})
