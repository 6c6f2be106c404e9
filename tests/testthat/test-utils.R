# Checks and coercion shared by the R functions, and their conditions.

test_that("eps of 0.5 or more is refused, naming eps; a wide one below warns", {
  # Regression: every unit was decided without a draw, with a warning only.
  cases <- list(
    list(eps = 0.5, text = paste("`eps` must be below 0.5, not 0.5: every probability is within",
                                 "0.5 of 0 or 1, so every unit would be decided without a draw;",
                                 "the default is 1e-12")),
    list(eps = 0.999, text = "`eps` must be below 0.5, not 0.999: every probability is within 0.999"),
    list(eps = 1, text = "`eps` must be in [0, 1), not 1"),
    list(eps = -0.1, text = "`eps` must be in [0, 1), not -0.1")
  )
  for (case in cases) {
    e <- tryCatch(marlune:::check_eps(case$eps), error = identity)
    expect_s3_class(e, "marlune_error_argument")
    expect_identical(e$argument, "eps")
    expect_identical(substr(conditionMessage(e), 1L, nchar(case$text)), case$text)
  }
  expect_warning(expect_identical(marlune:::check_eps(0.4999), 0.4999), "`eps` is 0.4999")
  expect_silent(marlune:::check_eps(0.0999))
})

test_that("stop_input() names the argument it is given, whatever its message starts with", {
  # Fault guarded: an argument taken from the message instead of the name given.
  cases <- list(
    list(msg = "`prob` must be numeric", arg = "prob", argument = "prob"),
    list(msg = "`sizes[[\"a\"]]` must be whole numbers", arg = "sizes", argument = "sizes"),
    list(msg = "`x` has 3 rows but `prob` has 4 values", arg = "balance", argument = "balance"),
    list(msg = "in stratum \"a\": `n` is too large", arg = "n", argument = "n"),
    list(msg = "`design` is not one of ours", arg = NULL, argument = NULL)
  )
  for (case in cases) {
    e <- condition_of(marlune:::stop_input(case$msg, arg = case$arg, call. = FALSE))
    expect_marlune_condition(e, "argument", case$msg, argument = case$argument)
  }
  # A condition is raised as it is.
  given <- simpleError("as it was")
  expect_identical(condition_of(marlune:::stop_input(given)), given)
})

test_that("every check of the R layer passes the argument's name", {
  # Fault guarded: a call of stop_input() that leaves the name to the message.
  root <- testthat::test_path("..", "..")
  sources <- list.files(file.path(root, "R"), pattern = "\\.R$", full.names = TRUE)
  skip_if(length(sources) == 0L, "sources not at hand")
  for (file in sources) {
    exprs <- parse(file, keep.source = FALSE)
    calls <- list()
    walk <- function(e) {
      if (is.call(e)) {
        if (identical(e[[1L]], as.name("stop_input"))) calls[[length(calls) + 1L]] <<- e
        lapply(as.list(e)[-1L], function(part) if (!missing(part)) walk(part))
      }
    }
    for (e in exprs) walk(e)
    for (call in calls) {
      first <- call[[2L]]
      raises_condition <- is.call(first) && identical(first[[1L]], as.name("in_part"))
      expect_true(raises_condition || "arg" %in% names(call),
                  label = paste(basename(file), deparse(call)[1L]))
    }
  }
})
