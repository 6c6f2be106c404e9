# Shared helpers of the R tests.

# The registered routines, called as the package's R code calls them.
routine <- function(name) getNativeSymbolInfo(name, "marlune")

call_routine <- function(name, ...) .Call(routine(name), ...)

# The message of the error that `expr` raises.
error_text <- function(expr) {
  tryCatch({
    expr
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# The condition that `expr` raises (NULL when it raises none).
condition_of <- function(expr) tryCatch({
  expr
  NULL
}, error = identity)

# A condition of the package's classes, with its kind, message, argument
# and unit.
expect_marlune_condition <- function(e, kind, message, argument = NULL, unit = NULL) {
  expect_s3_class(e, "marlune_error")
  expect_identical(class(e), c(paste0("marlune_error_", kind), "marlune_error", "error",
                               "condition"))
  expect_identical(e$kind, kind)
  expect_identical(conditionMessage(e), message)
  expect_null(conditionCall(e))
  expect_identical(e$argument, argument)
  expect_identical(e$unit, unit)
}

# A zero-row matrix: reading it breaks the matrix invariant (rows > 0).
zero_row_matrix <- function() structure(numeric(0), dim = c(0L, 0L))

# TRUE when every frequency lies within `z` binomial standard deviations.
within_binomial <- function(freq, p, reps, z = 4.5) {
  sd <- sqrt(p * (1 - p) / reps)
  all(abs(freq - p) <= z * sd + 1e-12)
}

# valgrind computes long doubles in double precision: R's sum() then adds less
# exactly, and R prints the last digit of some numbers differently (1e-300 as
# 9.99999999999999e-301). tools/valgrind.sh sets MARLUNE_VALGRIND.
skip_under_valgrind <- function() {
  skip_if(nzchar(Sys.getenv("MARLUNE_VALGRIND")), "valgrind computes long doubles in double precision")
}
