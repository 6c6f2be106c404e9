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

# A zero-row matrix: reading it breaks the matrix invariant (rows > 0).
zero_row_matrix <- function() structure(numeric(0), dim = c(0L, 0L))

# TRUE when every frequency lies within `z` binomial standard deviations.
within_binomial <- function(freq, p, reps, z = 4.5) {
  sd <- sqrt(p * (1 - p) / reps)
  all(abs(freq - p) <= z * sd + 1e-12)
}
