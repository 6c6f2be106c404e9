#' marlune: spatially balanced and unequal probability sampling
#'
#' Designs draw their random numbers from R's own uniform generator, so
#' `set.seed()` reproduces every sample and R's random stream continues
#' exactly where a design stopped drawing.
#'
#' @keywords internal
#' @useDynLib marlune, .registration = TRUE
"_PACKAGE"
