# Progress of long designs, reported through progressr when the user has
# turned it on: inside progressr::with_progress(), or with
# progressr::handlers(global = TRUE). The native core reports the fraction
# of units decided from the poll it makes anyway for a user interrupt (at
# most every 200 ms); the draws are the same with progress on or off. With
# progress off (progressr not installed, not enabled, or no handler
# listening), no progress function is set and the core calls no R code for
# it. A handler runs R code of its own, which may draw random numbers: every
# progress signal leaves R's random state as it found it, so neither the
# sample nor the stream after it depends on the handler.

# The state of the design call under way: its tracker while progress is
# reported. One per R process; a forked worker starts with a copy.
progress_state <- new.env(parent = emptyenv())

# Runs `expr`, the draw of a design over `n_units` units, reporting its
# progress when progress is on, in thousandths of the units decided (a
# handler redraws at most that often, whatever the number of units). A
# design called inside another design's draw (draw_in_tiles() drawing its
# tiles) reports through the outer one.
with_design_progress <- function(n_units, expr) {
  if (!is.null(progress_state$tracker) || !progress_wanted()) return(expr)
  # Started and finished here (not when this frame exits, where progressr
  # would signal the finish on its own), both with the random state kept.
  p <- keeping_random_state(progressr::progressor(steps = progress_steps, on_exit = FALSE))
  tracker <- new.env(parent = emptyenv())
  tracker$p <- p
  tracker$units <- max(as.numeric(n_units), 1)
  tracker$done <- 0
  tracker$offset <- 0
  tracker$span <- tracker$units
  # Called by the core with the fraction of the current call's units decided
  # (it writes its random state out before and reads it back after).
  tracker$core <- function(fraction) {
    progress_advance(tracker, tracker$offset + fraction * tracker$span)
  }
  on.exit({
    .Call(call_progress, NULL)
    progress_state$tracker <- NULL
    keeping_random_state(p(type = "finish"))
  }, add = TRUE)
  progress_state$tracker <- tracker
  .Call(call_progress, tracker$core)
  res <- expr
  progress_advance(tracker, tracker$units)
  res
}

# ---- helpers -----------------------------------------------------------------

# Whether a progressr handler would show progress now.
progress_wanted <- function() {
  if (is.null(progress_state$has_progressr)) {
    progress_state$has_progressr <- requireNamespace("progressr", quietly = TRUE)
  }
  if (!progress_state$has_progressr) return(FALSE)
  if (!isTRUE(getOption("progressr.enable", interactive()))) return(FALSE)
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  # Inside with_progress(): one of the calling frames runs it.
  wp <- progressr::with_progress
  for (i in seq_len(sys.nframe())) {
    if (identical(sys.function(i), wp)) return(TRUE)
  }
  FALSE
}

# The steps of a progress bar: thousandths of the units.
progress_steps <- 1000L

# The step that `units` decided reach.
progress_step_of <- function(tracker, units) {
  min(floor(progress_steps * units / tracker$units), progress_steps)
}

# Moves the tracker's progressor on to `units` decided (never back).
progress_advance <- function(tracker, units) {
  step <- progress_step_of(tracker, units)
  if (step > tracker$done) {
    amount <- step - tracker$done
    tracker$done <- step
    keeping_random_state(tracker$p(amount = amount))
  }
  invisible(NULL)
}

# Evaluates `expr` (a progress signal, which runs the handlers' R code) and
# puts R's random state back as it was before: .Random.seed, or its absence.
# What a handler draws, or a generator it chooses, then changes nothing of
# the design's stream.
keeping_random_state <- function(expr) {
  env <- globalenv()
  seed <- get0(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    if (is.null(seed)) {
      if (exists(".Random.seed", envir = env, inherits = FALSE)) {
        rm(".Random.seed", envir = env)
      }
    } else {
      assign(".Random.seed", seed, envir = env)
    }
  })
  invisible(expr)
}

# The units before the next call of the core and its number of units, for
# designs drawn in parts (strata, tiles): the core's fractions are then of
# that part.
progress_part <- function(offset, span) {
  tracker <- progress_state$tracker
  if (is.null(tracker)) return(invisible(NULL))
  progress_advance(tracker, offset)
  tracker$offset <- offset
  tracker$span <- span
  invisible(NULL)
}

# For parts drawn in futures, of `units` units each: the steps each part
# reports when drawn (relayed to the progressor by the future package), and
# the progressor; NULL when progress is off. The tracker then counts every
# step as reported.
progress_relay <- function(units) {
  tracker <- progress_state$tracker
  if (is.null(tracker)) return(NULL)
  reached <- vapply(cumsum(as.numeric(units)), function(u) progress_step_of(tracker, u), 0)
  steps <- diff(c(tracker$done, pmax(reached, tracker$done)))
  tracker$done <- progress_steps
  list(p = tracker$p, steps = steps)
}

# In a future: the core reports nothing there (a forked worker would inherit
# the session's progress function); put back when the part is drawn, for a
# future run in the session itself.
progress_pause <- function() .Call(call_progress, NULL)
progress_resume <- function() {
  tracker <- progress_state$tracker
  if (!is.null(tracker)) .Call(call_progress, tracker$core)
  invisible(NULL)
}
