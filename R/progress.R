# Progress of long designs, reported through progressr when the user has
# turned it on: inside progressr::with_progress(), or with
# progressr::handlers(global = TRUE). The native core reports the fraction
# of units decided from the poll it makes anyway for a user interrupt (at
# most every 200 ms); the draws are the same with progress on or off. With
# progress off (progressr not installed, not enabled, or no handler
# listening), no progress function is set and the core calls no R code for
# it.

# The state of the design call under way: its tracker while progress is
# reported. One per R process; a forked worker starts with a copy.
progress_state <- new.env(parent = emptyenv())

# Runs `expr`, the draw of a design over `n_units` units, reporting its
# progress in steps of units when progress is on. A design called inside
# another design's draw (draw_in_tiles() drawing its tiles) reports through
# the outer one.
with_design_progress <- function(n_units, expr) {
  if (!is.null(progress_state$tracker) || !progress_wanted()) return(expr)
  steps <- max(as.numeric(n_units), 1)
  p <- progressr::progressor(steps = steps)
  tracker <- new.env(parent = emptyenv())
  tracker$p <- p
  tracker$total <- steps
  tracker$done <- 0
  tracker$offset <- 0
  tracker$span <- steps
  # Called by the core with the fraction of the current call's units decided.
  tracker$core <- function(fraction) {
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(if (!is.null(seed)) assign(".Random.seed", seed, envir = globalenv()))
    progress_advance(tracker, tracker$offset + fraction * tracker$span)
  }
  progress_state$tracker <- tracker
  .Call(call_progress, tracker$core)
  on.exit({
    .Call(call_progress, NULL)
    progress_state$tracker <- NULL
  }, add = TRUE)
  res <- expr
  progress_advance(tracker, tracker$total)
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

# Moves the tracker's progressor on to `units` decided (never back).
progress_advance <- function(tracker, units) {
  units <- min(floor(units), tracker$total)
  if (units > tracker$done) {
    amount <- units - tracker$done
    tracker$done <- units
    tracker$p(amount = amount)
  }
  invisible(NULL)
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

# For parts drawn in futures: a function that the future calls with the
# number of units it has drawn, relayed to the progressor by the future
# package; NULL when progress is off. The tracker then counts the parts as
# reported.
progress_relay <- function() {
  tracker <- progress_state$tracker
  if (is.null(tracker)) return(NULL)
  p <- tracker$p
  tracker$done <- tracker$total
  function(units) p(amount = units)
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
