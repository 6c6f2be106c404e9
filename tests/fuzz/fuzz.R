# Fuzz harness: calls each of the registered routines directly with
# generated arguments (valid populations of 1 to 300 units, and wild values:
# wrong types, empty, NA, NaN, +-Inf, out-of-range, mismatched rows, zero
# columns, duplicate and out-of-range unit numbers, extreme counts, every
# method name). Batches run in child R processes with a timeout, so a crash
# or a hang is counted, not fatal.
#
# Every call must return a value of the routine's type and shape, or raise
# an R error with a message the package defines, as a condition of class
# "marlune_error", and never "panic happened"
# (except for a zero-row data matrix, which the R functions refuse); a
# failed argument conversion never moves .Random.seed, and nothing warns.
#
#   Rscript tests/fuzz/fuzz.R [--calls=10000] [--workers=4] [--batch=250]
#       [--seed=1] [--timeout=120] [--routines=call_unequal,...] [--lib=PATH]
#       [--out=DIR]
#
# --calls is the total over all routines, shared out evenly. The exit status
# is 0 when no call ended in a fault. The last line reads
# "FUZZ <routines passed> <routines failed> <calls>".
local({
  argv <- commandArgs(trailingOnly = TRUE)
  opt <- function(name, default) {
    hit <- grep(paste0("^--", name, "="), argv, value = TRUE)
    if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
  }
  here <- local({
    f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
    if (length(f)) dirname(normalizePath(f[1])) else "tests/fuzz"
  })
  gen_file <- file.path(here, "generators.R")
  source(gen_file)
  calls <- as.integer(opt("calls", "10000"))
  workers <- as.integer(opt("workers", "4"))
  batch <- as.integer(opt("batch", "250"))
  seed <- as.integer(opt("seed", "1"))
  timeout <- as.numeric(opt("timeout", "120"))
  lib <- opt("lib", "")
  out_dir <- opt("out", tempfile("fuzz-"))
  routines <- strsplit(opt("routines", paste(names(fuzz_routines), collapse = ",")), ",")[[1]]
  stopifnot(all(routines %in% names(fuzz_routines)))
  dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
  libpath <- c(if (nzchar(lib)) normalizePath(lib), .libPaths())

  # Work items: (routine, batch seed, first index, last index).
  per_routine <- ceiling(calls / length(routines))
  queue <- list()
  for (r in seq_along(routines)) {
    starts <- seq(1L, per_routine, by = batch)
    for (k in seq_along(starts)) {
      queue[[length(queue) + 1L]] <- list(
        routine = routines[r], seed = seed * 1000L + r * 37L + k,
        from = starts[k], to = min(starts[k] + batch - 1L, per_routine))
    }
  }

  child <- function(gen_file, routine, seed, from, to, progress) {
    suppressPackageStartupMessages(library(marlune))
    source(gen_file)
    # The diagnostic of an internal failure goes to the error console.
    zz <- file(tempfile(), open = "wt")
    sink(zz, type = "message")
    on.exit({ sink(type = "message"); close(zz) })
    fuzz_run_batch(routine, seed, from, to, progress)
  }

  results <- list()
  faults <- list()
  running <- list()
  started <- Sys.time()
  launch <- function(item) {
    item$progress <- tempfile("progress-")
    item$proc <- callr::r_bg(child, args = list(gen_file, item$routine, item$seed, item$from,
                                                item$to, item$progress),
                             libpath = libpath, supervise = TRUE)
    item$t0 <- Sys.time()
    item
  }
  last_index <- function(item) {
    i <- suppressWarnings(as.integer(readLines(item$progress, warn = FALSE)))
    if (length(i) && !is.na(i[1])) i[1] else item$from
  }
  record_fault <- function(item, index, outcome, detail) {
    args <- fuzz_case(item$routine, item$seed * 100000 + index)
    file <- file.path(out_dir, sprintf("%s-%s-%d-%d.rds", outcome, item$routine, item$seed,
                                       index))
    saveRDS(list(routine = item$routine, args = args), file)
    results[[length(results) + 1L]] <<- data.frame(routine = item$routine, index = index,
                                                   outcome = outcome, detail = detail)
  }
  # The cases of a lost batch around case i, to run again without it.
  requeue <- function(item, i) {
    parts <- list()
    if (i > item$from) parts[[1]] <- list(routine = item$routine, seed = item$seed,
                                          from = item$from, to = i - 1L)
    if (i < item$to) parts[[length(parts) + 1L]] <- list(routine = item$routine,
                                                         seed = item$seed, from = i + 1L,
                                                         to = item$to)
    parts
  }
  while (length(queue) || length(running)) {
    while (length(running) < workers && length(queue)) {
      running[[length(running) + 1L]] <- launch(queue[[1]])
      queue[[1]] <- NULL
    }
    Sys.sleep(0.02)
    keep <- list()
    for (item in running) {
      p <- item$proc
      if (p$is_alive()) {
        if (as.numeric(difftime(Sys.time(), item$t0, units = "secs")) > timeout) {
          p$kill()
          i <- last_index(item)
          record_fault(item, i, "hang", sprintf("no answer within %g s", timeout))
          queue <- c(queue, requeue(item, i))
        } else {
          keep[[length(keep) + 1L]] <- item
        }
        next
      }
      res <- tryCatch(p$get_result(), error = function(e) e)
      if (inherits(res, "error")) {
        i <- last_index(item)
        record_fault(item, i, "crash", sprintf("child exited with status %s",
                                               format(p$get_exit_status())))
        queue <- c(queue, requeue(item, i))
      } else {
        results[[length(results) + 1L]] <- res
        for (j in which(res$outcome %in% fuzz_faults)) {
          record_fault(item, res$index[j], res$outcome[j], res$detail[j])
          results[[length(results)]] <- results[[length(results)]][0, ]
        }
      }
    }
    running <- keep
  }
  all <- do.call(rbind, results)
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

  classes <- c("value", "error", "panic_zero_rows", fuzz_faults)
  tab <- table(factor(all$routine, levels = routines), factor(all$outcome, levels = classes))
  tab <- cbind(calls = rowSums(tab), tab)
  cat(sprintf("fuzz: %d calls in %.1f s (%d workers, seed %d)\n", sum(tab[, "calls"]), elapsed,
              workers, seed))
  old <- options(width = 250)
  print(tab)
  options(old)
  bad <- all[all$outcome %in% fuzz_faults, ]
  if (nrow(bad)) {
    cat("\nfaults (cases saved in ", out_dir, "):\n", sep = "")
    shown <- bad[!duplicated(paste(bad$routine, bad$outcome, bad$detail)), ]
    for (k in seq_len(min(nrow(shown), 30))) {
      cat(sprintf("  %s #%d %s: %s\n", shown$routine[k], shown$index[k], shown$outcome[k],
                  substr(shown$detail[k], 1, 200)))
    }
    cat("  replay one with: library(marlune); x <- readRDS(file);",
        "do.call(.Call, c(list(x$routine), unname(x$args), list(PACKAGE = \"marlune\")))\n")
  }
  failed_routines <- sum(rowSums(tab[, fuzz_faults, drop = FALSE]) > 0)
  cat(sprintf("FUZZ %d %d %d\n", length(routines) - failed_routines, failed_routines,
              sum(tab[, "calls"])))
  quit(status = if (failed_routines > 0) 1 else 0)
})
