# The run every drawn design goes through once its own arguments are
# checked: `parallel`, the warning about strata of fractional sums, the
# permanent random numbers, the whole sums, the strata (one after the other
# or in futures) and the progress of the whole run. The designs differ only
# in their draw and a few flags, so that every design handles `parallel`,
# `prn` and progress alike. The balanced designs land their strata together
# in one routine and do not come through here; neither do the tiles of
# draw_in_tiles(), which split one design's frame, not its strata.

# Draws the design `draw` on `input`, the list of prepare_design() (`prob`,
# `x` when the design takes spreading data, `strata`, `eps`), and returns
# what the draw returns: unit numbers, or the data frame of units and groups
# of hlpm2().
#
# `draw` takes the probabilities, then the rows of `x` when `input` has
# them, then the permanent random numbers when `prn` is given, then the
# sample size (or group sizes) when `n` is given, and last the eps: for the
# whole population without strata, for each stratum with them (see
# draw_by_stratum(), which `n` is passed to as it is). Without strata, `n`
# reaches the draw as given: the design has checked it.
#
# In this order, before anything is drawn:
# - `parallel` is checked (check_parallel(); TRUE without strata warns);
# - with strata and `fractional` (what the design does with a stratum whose
#   sum is not whole), strata of fractional sums are warned about;
# - `prn` is checked (check_prn()): the draw then takes no uniforms, and no
#   random streams are made for futures;
# - without strata, the sum is made whole for the design named `whole`
#   (whole_sum_prob()), then `check` is called with the probabilities to
#   draw with; with strata, `check` is called with `prob` and each stratum's
#   sum is made whole as its turn comes (draw_by_stratum()).
# The whole run reports its progress (with_design_progress()).
run_design <- function(input, draw, parallel = FALSE, n = NULL, whole = NULL, prn = NULL,
                       fractional = NULL, check = NULL) {
  prob <- input$prob
  eps <- input$eps
  strata <- input$strata
  parallel <- check_parallel(parallel, without_strata = is.null(strata))
  if (!is.null(strata) && !is.null(fractional)) {
    warn_fractional_strata(prob, strata, eps, effect = fractional)
  }
  if (!is.null(prn)) prn <- check_prn(prn, length(prob))
  if (is.null(strata)) {
    if (!is.null(whole)) prob <- whole_sum_prob(prob, eps, whole)
    if (!is.null(check)) check(prob)
    args <- c(list(prob), if (!is.null(input$x)) list(input$x), if (!is.null(prn)) list(prn),
              if (!is.null(n)) list(n), list(eps))
    return(with_design_progress(length(prob), do.call(draw, args)))
  }
  if (!is.null(check)) check(prob)
  x <- input$x
  if (!is.null(prn)) {
    # The numbers travel with their units, as the first column of the
    # stratum's data.
    x <- if (is.null(x)) matrix(prn, ncol = 1L) else cbind(prn, x)
    draw <- with_stratum_prn(draw, !is.null(input$x))
  }
  with_design_progress(length(prob), draw_by_stratum(
    prob, strata, draw, x = x, n = n, eps = eps, whole = whole, parallel = parallel,
    seed = is.null(prn)))
}

# ---- helpers -----------------------------------------------------------------

# The draw of a stratum whose data carry the permanent random numbers in
# their first column (run_design()): `draw` gets them apart, after the
# other data (`with_x`) or in their place. Made here, with the draw slimmed
# of its frame's data, so that it travels to a future with nothing else.
with_stratum_prn <- function(draw, with_x) {
  draw <- without_frame_data(draw)
  force(with_x)
  if (with_x) {
    function(p, xu, ...) draw(p, xu[, -1L, drop = FALSE], xu[, 1L], ...)
  } else {
    function(p, u, ...) draw(p, u[, 1L], ...)
  }
}
