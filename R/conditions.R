#' Errors of marlune and how to catch them
#'
#' Every error that the package's compiled routines raise is an R condition
#' of class `c("marlune_error_<kind>", "marlune_error", "error", "condition")`,
#' so code that calls marlune can catch one kind of failure with
#' [tryCatch()] or [withCallingHandlers()] by its class, never by its text.
#' The messages themselves stay as they are: scripts that match them keep
#' working.
#'
#' @section Fields:
#' * `message`: the message, as [conditionMessage()] returns it.
#' * `call`: `NULL`; R shows the message without a call.
#' * `kind`: the kind, the last part of the first class (`"max_iterations"`).
#' * `argument` (where known): the argument the error is about, by the name
#'   of the routine's argument (`"r_prob"`, `"r_eps"`, `"r_max_iter"`) or, for
#'   the messages of the R functions, the function's own (`"max_iter"`).
#' * `unit` (where known): the unit number (1-based) the error is about, for
#'   example the first probability out of range, or the row of spreading or
#'   balancing data that is not finite. Within strata it is the unit's number
#'   in the whole frame, and the condition has a field `stratum` as well.
#'
#' @section Kinds:
#' * `wrong_type`: an argument of the wrong R type (a routine given an integer
#'   vector for its probabilities, a data argument that is not a matrix).
#' * `not_single_value`: a scalar argument that is not one non-missing value.
#' * `invalid_range`: a value outside its range (a probability above 1, a
#'   negative count, a permanent random number outside (0, 1)).
#' * `invalid_value`: a forbidden value (a probability that is NaN, an `eps`
#'   of 1, a total of 0).
#' * `not_integer`: a value that must be whole.
#' * `invalid_size`: lengths, row counts or sizes that do not agree.
#' * `not_finite`: spreading or balancing data that are not finite.
#' * `empty`, `not_unique`, `missing`: an empty list, duplicated units, an
#'   input that is not there.
#' * `unknown_unit`: a unit id that is not among the units.
#' * `bucket_size`: a k-d tree bucket size of 0.
#' * `max_iterations`: a rejective design (conditional Poisson, Sampford) used
#'   up its attempts; see `max_iter`.
#' * `overflow`: a count too large for an R integer.
#' * `memory`: memory ran out during a design.
#' * `internal`: a broken internal invariant ("panic happened"), a fault of
#'   the package worth reporting.
#'
#' * `argument`: the checks that the R functions make of their arguments
#'   before any routine runs ("`x` has 2 rows but `prob` has 1000 values");
#'   the field `argument` names the function's argument (`"x"`).
#'
#' An R error raised inside a call (an interrupt, a time limit, an error of R
#' itself) arrives as R's own condition, unchanged.
#'
#' @name marlune_conditions
#' @references Wickham, H. (2019). *Advanced R*, 2nd edition, chapter 8,
#'   Conditions. Chapman and Hall/CRC.
#' @examples
#' set.seed(1)
#' prob <- rep(0.01, 10)
#' # A sample of 9 out of 10 units that each have probability 0.01 is
#' # practically never drawn: the rejective design gives up.
#' tryCatch(
#'   conditional_poisson(prob, 9, max_iter = 5),
#'   marlune_error_max_iterations = function(e) {
#'     message("gave up after ", 5, " attempts: ", conditionMessage(e))
#'     integer()
#'   })
#'
#' # Every error of the package, with its kind and fields.
#' e <- tryCatch(conditional_poisson(prob, 9, max_iter = 5), marlune_error = identity)
#' class(e)
#' e$kind
#' e$argument
NULL
