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

# valgrind computes long doubles in double precision: R's sum() then adds less
# exactly, and R prints the last digit of some numbers differently (1e-300 as
# 9.99999999999999e-301). tools/valgrind.sh sets MARLUNE_VALGRIND.
skip_under_valgrind <- function() {
  skip_if(nzchar(Sys.getenv("MARLUNE_VALGRIND")), "valgrind computes long doubles in double precision")
}
