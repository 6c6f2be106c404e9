# Strata for every design: one design drawn independently within each
# stratum, and stratum codes and sizes read the same way everywhere.

# Draws `draw` independently within each stratum and returns the selected
# population unit numbers, increasing. `prob`, `strata` and `x` are as
# prepare_design() returns them (checked, `strata` a factor of
# as_strata()): they are not checked again here.
#
# `draw` is called once per stratum with the stratum's probabilities, then
# its rows of `x` when `x` is given, then its sample size when `n` is given
# (one per stratum, named or in level order; or a list in level order of
# what each stratum gets, such as hlpm2's group sizes), and last the eps to
# use; it returns unit numbers within the stratum (1-based), or a data frame
# of `unit` and `group` columns, which come back group by group. Strata are visited in the
# order of their levels (see `as_strata()`); each takes its uniforms from R's
# one random stream where the previous one stopped. With `whole` (the
# design's name), each stratum's probabilities must sum to a whole number,
# as check_sum_whole() accepts it, before anything is drawn; a stratum whose
# sum is whole only within rounding gets its probabilities with the rounding
# moved onto one unit, and every stratum gets the given eps. An error inside
# a stratum is raised again with the stratum's name in front.
#
# With `parallel`, each stratum is drawn in a future instead (see
# draw_parts_in_futures()), with its own random stream; the draws of the
# strata then differ from the serial ones but not between plans. A `draw`
# that takes no uniforms (permanent random numbers) passes `seed = FALSE`:
# no streams are made then, and R's own stream is not moved.
#
# The designs call this through run_design() (R/driver.R), which checks
# `parallel` and `prn` and reports progress around it. The balanced designs
# (cube, local cube) are not to be drawn through either: their stratified
# routines (call_balanced_stratified, call_doubly_balanced_stratified)
# balance within each stratum and then land the strata together, which a
# stratum-by-stratum loop cannot do. Their R functions take `strata` by
# passing it to those routines; the codes should still be read with
# as_strata() so that every design numbers strata alike.
draw_by_stratum <- function(prob, strata, draw, x = NULL, n = NULL, eps = 1e-12, whole = NULL,
                            parallel = FALSE, seed = TRUE) {
  units <- split(seq_along(prob), strata)
  if (!is.null(n) && !is.list(n)) n <- stratum_sizes(n, names(units))
  if (!is.null(whole)) prob <- whole_stratum_sums(prob, units, eps, whole)
  # What the design gets for stratum h, in the order described above.
  stratum_args <- function(h) {
    idx <- units[[h]]
    c(list(prob[idx]), if (!is.null(x)) list(x[idx, , drop = FALSE]),
      if (!is.null(n)) list(n[[h]]), list(eps))
  }
  if (parallel) {
    parts <- parts_for_futures(names(units), units, stratum_args)
    selected <- draw_parts_in_futures(parts, draw, lengths(units), seed = seed)
  } else {
    selected <- vector("list", length(units))
    done <- 0
    for (h in seq_along(units)) {
      progress_part(done, length(units[[h]]))
      selected[[h]] <- draw_part(names(units)[h], draw, stratum_args(h), units = units[[h]])
      done <- done + length(units[[h]])
    }
  }
  for (h in seq_along(units)) {
    idx <- units[[h]]
    s <- selected[[h]]
    if (is.data.frame(s)) {
      s$unit <- idx[s$unit]
      selected[[h]] <- s
    } else {
      selected[[h]] <- idx[s]
    }
  }
  if (length(selected) > 0L && is.data.frame(selected[[1L]])) {
    # Groups (hlpm2): group by group over all strata, units increasing within.
    res <- do.call(rbind, selected)
    res <- res[order(res$group, res$unit), , drop = FALSE]
    rownames(res) <- NULL
    return(res)
  }
  sort(as.integer(unlist(selected, use.names = FALSE)))
}

# The `parallel` argument of the designs: TRUE or FALSE; TRUE needs
# future.apply. A design draws its strata in futures, so `without_strata`
# (a design called without `strata`) makes TRUE a warning: it changes
# nothing there.
check_parallel <- function(parallel, without_strata = FALSE) {
  if (!is.logical(parallel) || length(parallel) != 1L || is.na(parallel)) {
    stop_input("`parallel` must be TRUE or FALSE", arg = "parallel", call. = FALSE)
  }
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    stop_input("`parallel = TRUE` needs the future.apply package: install it, or use `parallel = FALSE`",
         arg = "parallel", call. = FALSE)
  }
  if (parallel && without_strata) {
    warning(paste0("`parallel = TRUE` has no effect without `strata`: it draws the strata in ",
                   "futures, one stratum per future, and a design without strata is drawn ",
                   "in this session as with `parallel = FALSE`"), call. = FALSE)
  }
  parallel
}

# One stratum (or tile) drawn by `draw` with `args`; an error names it (see
# in_part(); `units` are the part's unit numbers in the whole frame).
draw_part <- function(name, draw, args, label = "stratum", units = NULL) {
  tryCatch(do.call(draw, args), error = function(e) stop_input(in_part(e, label, name, units)))
}

# Draws each part (a list of its `name` and the `args` of `draw`, or a
# function that returns them, called where the part is drawn) in a future of
# future.apply, so that future::plan() decides where. Each part gets its own
# random stream from R's seed (L'Ecuyer-CMRG, future.seed = TRUE), so the
# samples are the same for any plan and number of workers; with `seed =
# FALSE` (parts that draw nothing) no stream is made.
# `units` are the parts' numbers of units, for their progress.
#
# A part given as a list travels to its worker as compact_part() makes it:
# the unit numbers it may carry stay here, and an error that names a unit of
# the part gets the unit's number in the whole frame here, as draw_part()
# would have given it there.
draw_parts_in_futures <- function(parts, draw, units, label = "stratum", seed = TRUE) {
  relay <- progress_relay(units)
  numbers <- lapply(parts, function(part) if (is.list(part)) part$units)
  names(numbers) <- vapply(parts, function(part) {
    if (is.list(part) && !is.null(part$name)) part$name else ""
  }, "")
  parts <- lapply(parts, function(part) if (is.list(part)) compact_part(part) else part)
  if (!is.null(relay)) {
    parts <- lapply(seq_along(parts), function(h) list(part = parts[[h]], steps = relay$steps[h]))
  }
  one <- part_drawer(draw, relay$p, label)
  # The parts' data are meant to travel: future's guard against exporting
  # large globals by mistake (500 MB by default) is lifted unless the user
  # has set it.
  if (is.null(getOption("future.globals.maxSize"))) {
    old <- options(future.globals.maxSize = +Inf)
    on.exit(options(old), add = TRUE)
  }
  globals <- drawer_globals(one, parts)
  tryCatch(
    future.apply::future_lapply(parts, one, future.seed = seed, future.globals = globals$globals,
                                future.packages = globals$packages),
    marlune_error = function(e) stop(with_frame_unit(e, label, numbers))
  )
}

# The globals of the futures of draw_parts_in_futures(), and the packages
# they need, as future.apply would find them (TRUE: it searches `one` and
# the parts) but without what `one` carries in its own environment (the
# draw and its relay) and without the package's own functions, which
# workers find in the package: each global is one message to a worker
# session with every future, and one of more than 4 kB can wait some 40 ms
# (see part_drawer()). Parts that are functions, sent to workers that do not
# share this session's memory, may use globals of their own: then
# future.apply searches as it does.
drawer_globals <- function(one, parts) {
  shared <- inherits(future::plan("next"), c("multicore", "sequential"))
  if (!shared && any(vapply(parts, is.function, logical(1)))) {
    return(list(globals = TRUE, packages = "marlune"))
  }
  found <- future::getGlobalsAndPackages(quote(one(part)), envir = environment(), globals = TRUE)
  globals <- found$globals
  ns <- asNamespace("marlune")
  carried <- ls(environment(one), all.names = TRUE)
  keep <- vapply(names(globals), function(name) {
    value <- globals[[name]]
    if (name == "one" || name %in% carried) return(FALSE)
    !(is.function(value) && identical(environment(value), ns) &&
        identical(get0(name, envir = ns, inherits = FALSE), value))
  }, logical(1))
  list(globals = globals[keep], packages = unique(c("marlune", found$packages)))
}

# A part (a list of `name`, `args` and maybe `units`) as little as it can
# travel: without its unit numbers, without the dimension names of a matrix
# among its arguments (no draw reads them), and with its probabilities, the
# first argument, as their one value and their number when all of them are
# the same double (as in strata of equal probabilities), which
# expanded_part() repeats bit for bit.
compact_part <- function(part) {
  args <- part$args
  for (i in seq_along(args)) {
    if (is.matrix(args[[i]]) && !is.null(dimnames(args[[i]]))) dimnames(args[[i]]) <- NULL
  }
  out <- list(name = part$name, args = args)
  p <- args[[1L]]
  if (is.double(p) && is.null(attributes(p)) && length(p) > 1L) {
    first <- p[[1L]]
    # 0 and -0 compare equal: the same only when their signs agree too.
    if (!is.na(first) && all(p == first) && (first != 0 || all(1 / p == 1 / first))) {
      out$args[[1L]] <- first
      out$repeated <- length(p)
    }
  }
  out
}

# The part that compact_part() made, with its probabilities in full.
expanded_part <- function(part) {
  if (!is.null(part$repeated)) part$args[[1L]] <- rep.int(part$args[[1L]], part$repeated)
  part
}

# An error of the part that it names (in_part() put its name under `label`)
# with the part's unit turned into the unit's number in the whole frame, from
# `numbers` (the parts' unit numbers, by part name; NULL for a part whose
# worker did it).
with_frame_unit <- function(e, label, numbers) {
  name <- e[[label]]
  if (is.null(name) || is.null(e$unit)) return(e)
  h <- match(name, names(numbers))
  if (is.na(h)) return(e)
  units <- numbers[[h]]
  if (!is.null(units) && e$unit <= length(units)) e$unit <- units[[e$unit]]
  e
}

# The parts of draw_parts_in_futures() named `names`, of the unit numbers
# `units`, whose arguments part_args(h) gives. Workers that share this
# session's memory (forked by a multicore plan, or this session itself) get
# each part as a function that takes its arguments where it is drawn, so the
# session does not copy every part's rows before the first one starts; other
# workers get each part's own arguments, so only its rows travel.
parts_for_futures <- function(names, units, part_args) {
  shared <- inherits(future::plan("next"), c("multicore", "sequential"))
  lapply(seq_along(units), function(h) {
    part <- function() list(name = names[h], args = part_args(h), units = units[[h]])
    if (shared) part else part()
  })
}

# The function that each future runs, made here so that it carries only what
# it needs (not the frame of the design that called). With `relay`, the
# progressor, each part comes with the steps it reports.
#
# A worker session receives this function, and each function of the package
# that it calls, with every future, one message each. A message longer than
# R's 4 kB buffer for writing to a connection goes in two writes, and the
# second can wait some 40 ms for the worker's acknowledgement of the first
# (measured with 4 workers: about 45 ms for each such message, often once
# per future, against 1 ms for a short one). So the drawer and
# draw_future_part() are kept short: under 2.5 kB serialized.
part_drawer <- function(draw, relay, label) {
  draw <- without_frame_data(draw)
  force(relay)
  force(label)
  function(part) draw_future_part(part, draw, relay, label)
}

# Draws one part of draw_parts_in_futures() where its future runs, with the
# core's progress paused there.
draw_future_part <- function(part, draw, relay, label) {
  progress_pause()
  on.exit(progress_resume())
  if (is.null(relay)) return(draw_future_part_args(part, draw, label))
  relayed_part(part, draw, relay, label)
}

# A part that comes with its steps of progress, which go to `relay` once it
# is drawn.
relayed_part <- function(part, draw, relay, label) {
  s <- draw_future_part_args(part$part, draw, label)
  if (part$steps > 0) keeping_random_state(relay(amount = part$steps))
  s
}

# A part drawn from its arguments: taken where it is drawn (a function), or
# as it travelled.
draw_future_part_args <- function(part, draw, label) {
  part <- if (is.function(part)) part() else expanded_part(part)
  draw_part(part$name, draw, part$args, label, part$units)
}

# The design's draw without the whole population's data of the frame it was
# made in (and without that frame's functions, the draw itself among them,
# which would bring it along): otherwise it travels to every worker.
without_frame_data <- function(draw) {
  frame <- environment(draw)
  slim <- new.env(parent = parent.env(frame))
  for (name in setdiff(ls(frame, all.names = TRUE), c("prob", "x", "strata", "input"))) {
    value <- get(name, envir = frame, inherits = FALSE)
    if (is.function(value) && identical(environment(value), frame)) next
    assign(name, value, envir = slim)
  }
  environment(draw) <- slim
  draw
}

# Each stratum's probabilities must add up to a whole number, within eps or
# the rounding that check_sum_whole() accepts; returns `prob` with the
# rounding of each stratum that is whole only within rounding moved onto one
# of its units (whole_sum()), the other strata's probabilities as they are.
whole_stratum_sums <- function(prob, units, eps, design) {
  for (h in seq_along(units)) {
    idx <- units[[h]]
    whole <- tryCatch(whole_sum(prob[idx], eps, design), error = function(e) {
      stop_input(in_part(e, "stratum", names(units)[h], idx))
    })
    if (is.null(whole)) {
      stop_input(sprintf(paste0(
        "`prob` must sum to a whole number in every stratum for %s(): ",
        "stratum \"%s\" sums to %s. Compute them per stratum, e.g. with ",
        "`inclusion_probabilities(size, n, strata = strata)`"),
        design, names(units)[h], format_number(sum(prob[idx]))), arg = "prob", call. = FALSE)
    }
    if (!is.null(whole$prob)) prob[idx] <- whole$prob
  }
  prob
}

# Strata whose probabilities do not sum to a whole number (within eps or the
# rounding that whole_sum() accepts): their sizes vary from sample to sample,
# and so does the total size unless the design keeps it. `effect` says what
# the design does with them; with `landing` (the stratified cube designs) it
# is made from the landing. A warning that names up to five such strata.
warn_fractional_strata <- function(prob, groups, eps, landing = NULL, effect = NULL) {
  parts <- split(prob, groups)
  fractional <- vapply(parts, function(p) is.null(whole_sum(p, eps, absorb = FALSE)), logical(1))
  if (!any(fractional)) return(invisible(NULL))
  names <- names(parts)[fractional]
  shown <- paste0("\"", utils::head(names, 5L), "\"", collapse = ", ")
  if (length(names) > 5L) shown <- sprintf("%s and %d more", shown, length(names) - 5L)
  if (is.null(effect)) {
    effect <- if (identical(landing, "joint")) {
      if (is.null(whole_sum(prob, eps, absorb = FALSE))) {
        "their sizes vary between the whole numbers around their sums, and so does the total size"
      } else {
        "their sizes vary between the whole numbers around their sums; the total size is kept"
      }
    } else {
      "their sizes vary between the whole numbers around their sums, and the total sample size varies; `landing = \"joint\"` keeps it"
    }
  }
  warning(sprintf(paste0("`prob` does not sum to a whole number in %d %s (%s): %s. ",
                         "`inclusion_probabilities(size, n, strata)` gives whole stratum sizes"),
                  length(names), if (length(names) == 1L) "stratum" else "strata", shown, effect),
          call. = FALSE)
}

# The stratum codes as a factor without unused levels, whose level order is
# the order in which strata are drawn: the levels of a factor as given,
# increasing numbers for integer codes and whole doubles, and byte order
# (`sort(method = "radix")`, the same in every locale) for texts. The codes
# are matched against their few distinct values, not turned into texts one
# by one as factor() does; the checks that read every code allocate nothing
# unless they find a bad one.
as_strata <- function(strata, n_units, arg = "strata", against = "prob") {
  if (is.data.frame(strata) && ncol(strata) == 1L) strata <- strata[[1L]]
  if (is.matrix(strata) && ncol(strata) == 1L) strata <- as.vector(strata)
  check_lengths(strata, arg, n_units, against)
  if (anyNA(strata)) {
    bad <- first_true(is.na(strata))
    if (!is.na(bad)) {
      stop_input(sprintf("`%s` must not be NA: unit %d is NA", arg, bad), arg = arg, call. = FALSE)
    }
  }
  if (is.factor(strata)) {
    # All levels used: the factor as it is; otherwise as droplevels() makes it.
    if (all(tabulate(strata, nlevels(strata)) > 0L)) return(strata)
    return(droplevels(strata))
  }
  if (is.logical(strata)) strata <- as.integer(strata)
  if (is.integer(strata) && length(strata) > 0L) {
    # Codes 1, 2, ... (the usual kind): their distinct values by counting.
    low <- min(strata)
    high <- max(strata)
    if (low >= 1L && high <= max(length(strata), 1e6)) {
      return(codes_factor(strata, which(tabulate(strata, high) > 0L)))
    }
  }
  if (is.numeric(strata)) {
    values <- unique(strata)
    if (is.double(values) && !all(is.finite(values) & values == round(values))) {
      bad <- first_true(!is.finite(strata) | strata != round(strata))
      stop_input(sprintf("`%s` must be stratum codes (whole numbers, texts or a factor): unit %d is %s",
                   arg, bad, format_number(strata[bad])), arg = arg, call. = FALSE)
    }
    return(codes_factor(strata, sort(values)))
  }
  if (is.character(strata)) {
    return(codes_factor(strata, sort(unique(strata), method = "radix")))
  }
  stop_input(sprintf("`%s` must be stratum codes (whole numbers, texts or a factor), not %s",
               arg, class(strata)[1L]), arg = arg, call. = FALSE)
}

# factor(codes, levels = values) for the sorted distinct `values` of `codes`,
# made by match() on the values themselves. Two numbers that print alike
# (whole doubles beyond 15 digits) are one level for factor(), which is then
# left to decide.
codes_factor <- function(codes, values) {
  labels <- as.character(values)
  if (anyDuplicated(labels)) return(factor(codes, levels = values))
  # Codes that are already 1 to the number of levels are their own numbers.
  f <- if (is.integer(codes) && identical(values, seq_along(values))) codes else match(codes, values)
  attributes(f) <- NULL
  if (!is.null(names(codes))) names(f) <- names(codes)
  levels(f) <- labels
  class(f) <- "factor"
  f
}

# Per-stratum sample sizes in the order of `levels`, from `n` named by
# stratum or unnamed in level order (one value for every stratum). `arg`
# names the argument in messages.
stratum_sizes <- function(n, levels, arg = "n") {
  if (!is.numeric(n) || is.matrix(n)) {
    stop_input(sprintf("`%s` must be a numeric vector of sample sizes, one per stratum", arg),
               arg = arg, call. = FALSE)
  }
  if (!is.null(names(n))) {
    unknown <- setdiff(names(n), levels)
    if (length(unknown) > 0L) {
      stop_input(sprintf("`%s` names stratum \"%s\", which `strata` does not have (strata: %s)",
                   arg, unknown[1L], paste0("\"", levels, "\"", collapse = ", ")),
                 arg = arg, call. = FALSE)
    }
    lacking <- setdiff(levels, names(n))
    if (length(lacking) > 0L) {
      stop_input(sprintf("`%s` has no value for stratum \"%s\"", arg, lacking[1L]),
                 arg = arg, call. = FALSE)
    }
    if (anyDuplicated(names(n))) {
      stop_input(sprintf("`%s` names stratum \"%s\" twice", arg, names(n)[anyDuplicated(names(n))]),
           arg = arg, call. = FALSE)
    }
    n <- n[levels]
  } else if (length(n) != length(levels)) {
    stop_input(sprintf("`%s` has %d values but `strata` has %d strata; name them by stratum or give one per stratum in the order %s",
                 arg, length(n), length(levels), paste0("\"", levels, "\"", collapse = ", ")),
         arg = arg, call. = FALSE)
  }
  bad <- first_true(is.na(n) | n < 0 | n != round(n) | n > .Machine$integer.max)
  if (!is.na(bad)) {
    stop_input(sprintf("`%s` must be non-negative whole numbers: stratum \"%s\" has %s",
                 arg, levels[bad], format_number(n[bad])), arg = arg, call. = FALSE)
  }
  stats::setNames(as.integer(n), levels)
}
