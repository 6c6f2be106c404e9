# The boundary between R and the library: exported symbols, memory and the
# protect stack over many calls, and user interrupts during long designs.

test_that("the shared library exports R_init_marlune and nothing else of its own", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  so <- getLoadedDLLs()[["marlune"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", "-C", shQuote(so)), stdout = TRUE)
  names <- sub("^[0-9a-fA-F]+ +[A-Za-z] +", "", out)
  expect_true("R_init_marlune" %in% names)
  # What else is visible are the C++ standard library's own instantiations.
  own <- grep("marlune|ovisk|guarded_|call_|handle_result", names, value = TRUE)
  expect_identical(own, "R_init_marlune")
  expect_true(all(names == "R_init_marlune" |
                    grepl("^([^(]* )?(std|__gnu_cxx)::", names)))
})

test_that("memory and the protect stack stay flat over calls that succeed and fail", {
  x <- matrix(as.double(1:40), ncol = 2)
  prob <- rep(0.5, 20)
  # Routines resolved once, so that only the calls themselves allocate.
  names <- c("call_unequal", "call_spatially_balanced", "call_unequal_conditional_poisson",
             "call_spatially_balanced_hierarchical", "call_pips_from_values", "call_balanced",
             "call_balance_deviation")
  fn <- stats::setNames(lapply(names, routine), names)
  call_routine <- function(name, ...) .Call(fn[[name]], ...)
  calls <- list(
    function() call_routine("call_unequal", prob, 1e-12, "poisson", 10L),
    function() call_routine("call_unequal", 1:2, 1e-12, "poisson", 10L),  # conversion
    function() call_routine("call_spatially_balanced", prob, x, 1e-12, 4L, "lpm_2"),
    function() call_routine("call_spatially_balanced", c(prob, 2), x, 1e-12, 4L, "lpm_2"),
    function() call_routine("call_unequal_conditional_poisson", prob, 10L, 1e-12, 1L),
    function() call_routine("call_spatially_balanced_hierarchical", prob, x, c(4L, 6L),
                            1e-12, 4L, ""),
    function() call_routine("call_pips_from_values", c(1, 0), 1L),
    function() call_routine("call_balanced", prob, x, 1e-12, ""),
    # An internal failure (its diagnostic is captured below).
    function() call_routine("call_balance_deviation", 1L, 0.5, zero_row_matrix()),
    # An R error raised inside the call, resumed as R's own unwind.
    function() {
      seed <- .Random.seed
      on.exit(assign(".Random.seed", seed, envir = globalenv()))
      assign(".Random.seed", "not a seed", envir = globalenv())
      withr::with_options(list(warn = 2),
                          call_routine("call_unequal", prob, 1e-12, "poisson", 10L))
    }
  )
  run <- function(times) {
    capture.output(type = "message", for (i in seq_len(times)) {
      for (f in calls) try(f(), silent = TRUE)
    })
    invisible()
  }
  withr::local_seed(1)
  # An unbalanced protect stack on a normal return makes R warn after .Call.
  warned <- character()
  withCallingHandlers(run(50), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_false(any(grepl("imbalance", warned)))
  used <- function() {
    g <- gc(full = TRUE)
    g[, 1]
  }
  before <- used()
  run(500)
  after <- used()
  # 5000 calls: a cell kept per call would add thousands of cells.
  expect_lt(after[["Ncells"]] - before[["Ncells"]], 200)
  # A result vector kept per call would add over 10 cells per call.
  expect_lt(after[["Vcells"]] - before[["Vcells"]], 2000)
})

test_that("an interrupt during a long design returns control with R's own interrupt", {
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "marlune"))
  n <- 50000
  designs <- list(
    conditional_poisson = function() {
      .Call("call_unequal_conditional_poisson", rep(0.001, 1000), 999L, 1e-12,
            .Machine$integer.max, PACKAGE = "marlune")
    },
    scps = function() {
      x <- matrix(stats::runif(2 * 50000), ncol = 2)
      .Call("call_spatially_balanced", rep(5 / 50000, 50000), x, 1e-12, 40L, "scps",
            PACKAGE = "marlune")
    },
    lcps = function() {
      x <- matrix(stats::runif(2 * 50000), ncol = 2)
      .Call("call_spatially_balanced", rep(5 / 50000, 50000), x, 1e-12, 40L, "lcps",
            PACKAGE = "marlune")
    },
    # A sample of 2 on a grid: every neighbour query reads most of the
    # population leaf by leaf (ties), for seconds.
    scps_small_sample = function() {
      x <- cbind(rep(1:1000, 1000), rep(1:1000, each = 1000)) + 0
      .Call("call_spatially_balanced", rep(2 / 1e6, 1e6), x, 1e-12, 10L, "scps",
            PACKAGE = "marlune")
    }
  )
  child <- function(design, flag) {
    library(marlune)
    set.seed(1)
    before <- .Random.seed
    file.create(flag)
    outcome <- tryCatch({
      design()
      "finished"
    }, interrupt = function(e) "interrupted")
    caught <- Sys.time()
    list(outcome = outcome, caught = caught, seed_moved = !identical(before, .Random.seed),
         after = .Call("call_pips_from_values", c(1, 1, 2), 2L, PACKAGE = "marlune"))
  }
  procs <- lapply(designs, function(d) {
    flag <- tempfile()
    list(flag = flag, p = callr::r_bg(child, args = list(d, flag), libpath = lib))
  })
  results <- lapply(procs, function(pr) {
    deadline <- Sys.time() + 30
    while (!file.exists(pr$flag) && Sys.time() < deadline) Sys.sleep(0.05)
    # Into the design (the data are drawn first), before lcps's kept
    # neighbourhoods grow large: their storage grows by copying, which no
    # poll can cut short.
    Sys.sleep(0.5)
    sent <- Sys.time()
    tools::pskill(pr$p$get_pid(), tools::SIGINT)
    pr$p$wait(10000)
    if (pr$p$is_alive()) {
      pr$p$kill()
      return(list(outcome = "hung"))
    }
    r <- pr$p$get_result()
    r$latency <- as.numeric(difftime(r$caught, sent, units = "secs"))
    r
  })
  for (name in names(results)) {
    r <- results[[name]]
    expect_identical(r$outcome, "interrupted", label = name)
    expect_lt(r$latency, 1.5, label = name)
    # The random state was written back, and the next call works.
    expect_true(r$seed_moved, label = name)
    expect_equal(r$after, c(0.5, 0.5, 1), label = name)
  }
})

# Regression: the estimators asked R nothing while they ran, so Ctrl-C
# during the local mean estimate of 10^6 units or near_replacements() over
# millions of units was answered only when they ended, 5-13 s later.
test_that("an interrupt during a long estimate returns control with R's own interrupt", {
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "marlune"))
  estimates <- list(
    local_mean_variance = function(x, y, p) local_mean_variance(y, p, x, k = 50),
    local_mean_forms = function(x, y, p) {
      .Call("call_local_mean_forms", p, x, 50L, PACKAGE = "marlune")
    },
    near_replacements = function(x, y, p) {
      near_replacements(seq.int(1L, nrow(x), by = 2L), x, k = 50)
    }
  )
  child <- function(estimate, flag) {
    library(marlune)
    set.seed(1)
    n <- 1e6
    x <- matrix(stats::runif(2 * n), ncol = 2)
    y <- stats::runif(n)
    p <- rep(0.01, n)
    file.create(flag)
    outcome <- tryCatch({
      estimate(x, y, p)
      "finished"
    }, interrupt = function(e) "interrupted")
    caught <- Sys.time()
    list(outcome = outcome, caught = caught,
         after = local_mean_variance(c(1, 2, 4), rep(0.5, 3), cbind(c(0, 1, 3)), k = 1))
  }
  procs <- lapply(estimates, function(e) {
    flag <- tempfile()
    list(flag = flag, p = callr::r_bg(child, args = list(e, flag), libpath = lib))
  })
  results <- lapply(procs, function(pr) {
    deadline <- Sys.time() + 30
    while (!file.exists(pr$flag) && Sys.time() < deadline) Sys.sleep(0.05)
    Sys.sleep(0.3)
    sent <- Sys.time()
    tools::pskill(pr$p$get_pid(), tools::SIGINT)
    pr$p$wait(20000)
    if (pr$p$is_alive()) {
      pr$p$kill()
      return(list(outcome = "hung"))
    }
    r <- pr$p$get_result()
    r$latency <- as.numeric(difftime(r$caught, sent, units = "secs"))
    r
  })
  expected_after <- local_mean_variance(c(1, 2, 4), rep(0.5, 3), cbind(c(0, 1, 3)), k = 1)
  for (name in names(results)) {
    r <- results[[name]]
    expect_identical(r$outcome, "interrupted", label = name)
    expect_lt(r$latency, 1.5, label = name)
    # The next estimate works and is the one of a fresh session.
    expect_identical(r$after, expected_after, label = name)
  }
})

# Regression: the interrupt poll turned every R condition into an interrupt,
# so a time limit (setTimeLimit(), R.utils::withTimeout) could not be caught.
test_that("a time limit during a long design is an error that tryCatch catches", {
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "marlune"))
  child <- function() {
    library(marlune)
    set.seed(1)
    x <- matrix(stats::runif(2 * 50000), ncol = 2)
    started <- Sys.time()
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      lcps(rep(5 / 50000, 50000), x)
      "finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "interrupted")
    setTimeLimit()
    list(outcome = outcome, took = as.numeric(difftime(Sys.time(), started, units = "secs")),
         after = lpm2(c(0.5, 0.5), cbind(1:2)))
  }
  r <- callr::r(child, libpath = lib)
  expect_match(r$outcome, "time limit")
  expect_lt(r$took, 5)
  # The next call works.
  expect_length(r$after, 1)
})

# Regression: the k-d tree build and the setup before it drew nothing and
# asked R nothing, so at 10^7 units a time limit or Ctrl-C waited the
# 2-3 s of the whole build.
test_that("a time limit during a large tree build is answered within a second", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "marlune"))
  child <- function() {
    library(marlune)
    set.seed(1)
    n <- 1e7
    x <- matrix(stats::runif(2 * n), ncol = 2)
    p <- rep(5 / n, n)
    started <- Sys.time()
    outcome <- tryCatch({
      setTimeLimit(elapsed = 0.3, transient = TRUE)
      .Call("call_spatially_balanced", p, x, 1e-12, 40L, "lpm_2", PACKAGE = "marlune")
      "finished"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    list(outcome = outcome, took = as.numeric(difftime(Sys.time(), started, units = "secs")))
  }
  r <- callr::r(child, libpath = lib)
  expect_match(r$outcome, "time limit")
  # R looks at its time limits at about every sixth poll, and the poll asks
  # at most every 50 ms: some 0.3 s after the limit at best.
  expect_lt(r$took, 1.3)
})

# Regression: a failed allocation inside the core (std::bad_alloc) ended in
# "panic happened".
test_that("running out of memory is an error that says so, and the next call works", {
  skip_if_not_installed("callr")
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("prlimit") == "", "no prlimit")
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "the sanitizer reserves more address space")
  lib <- dirname(system.file(package = "marlune"))
  child <- function(flag, go) {
    library(marlune)
    n <- 2e6
    x <- matrix(stats::runif(2 * n), ncol = 2)
    p <- rep(1000 / n, n)
    status <- readLines("/proc/self/status")
    writeLines(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmSize", status, value = TRUE)), flag)
    while (!file.exists(go)) Sys.sleep(0.02)
    set.seed(1)
    outcome <- tryCatch({
      .Call("call_spatially_balanced", p, x, 1e-12, 40L, "lpm_2", PACKAGE = "marlune")
      "finished"
    }, error = function(e) conditionMessage(e))
    list(outcome = outcome, after = lpm2(c(0.5, 0.5), cbind(1:2)))
  }
  flag <- tempfile()
  go <- tempfile()
  proc <- callr::r_bg(child, args = list(flag, go), libpath = lib)
  deadline <- Sys.time() + 30
  while (!(file.exists(flag) && length(readLines(flag)) == 1) && Sys.time() < deadline)
    Sys.sleep(0.05)
  vm_kb <- as.numeric(readLines(flag))
  # Room for R's own small allocations, not for the design's 90 MB.
  system2("prlimit", c(paste0("--pid=", proc$get_pid()),
                       paste0("--as=", format((vm_kb + 20 * 1024) * 1024, scientific = FALSE))))
  file.create(go)
  proc$wait(30000)
  r <- proc$get_result()
  expect_match(r$outcome, "^memory ran out: the design needs about [0-9]+ MB for 2000000 units$")
  expect_length(r$after, 1)
})
