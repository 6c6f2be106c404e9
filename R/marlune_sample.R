# The sampled frame's class, marlune_sample: what sampled_frame() returns
# (in survey_bridge.R), printed, summarised and mapped.

#' Print, summarise and plot a sampled frame
#'
#' @description
#' [sampled_frame()] returns the sampled rows with the class
#' `marlune_sample`, which remembers the frame they were drawn from. These
#' methods show it:
#'
#' - `print()` says how many units of how many were drawn, then prints the
#'   rows;
#' - `summary()` gives the sample sizes by stratum and group, the sum of the
#'   weights against the population size (overall and by stratum), and the
#'   spatial balance (the Voronoi measure of [spatial_balance()]) where the
#'   frame has coordinates (an `sf` point layer or an [as_frame()] result);
#' - `plot()` draws the frame in grey and the sample on top, with legacy
#'   units (probability 1) and replacements (groups after the first of an
#'   [hlpm2()] sample, or the units of a [near_replacements()] table) marked
#'   by their shapes. Each replacement is numbered in its order of use: its
#'   group after the first for an over-sample (`sizes = c(n, 1, 1, 1)` gives
#'   1, 2, 3), its rank (1 the nearest) in a [near_replacements()] table, its
#'   position among plain unit numbers. A sample drawn within strata (given
#'   to [sampled_frame()] as `strata`) shows each stratum in a colour of its
#'   own, named in the legend (up to 12 strata).
#'
#' @param x,object What [sampled_frame()] returned.
#' @param replacements For `plot()`: optional replacements to mark, a
#'   [near_replacements()] data frame or unit numbers of the frame.
#' @param max_frame For `plot()`: at most this many frame units are drawn in
#'   grey (every k-th unit when the frame is larger; nothing is drawn at
#'   random).
#' @param ... Passed on to the data frame's print method, or to
#'   [graphics::plot()].
#' @return `print()` and `plot()` return `x` invisibly; `summary()` returns
#'   an object of class `summary.marlune_sample` (a list with `n`, `N`,
#'   `sizes`, `weights` and `balance`), which prints itself.
#' @references Grafström, A. and Lundström, N. L. P. (2013). Why well spread
#'   probability samples are balanced. *Open Journal of Statistics*, 3(1),
#'   36–41.
#' @family survey bridge
#' @md
#' @name marlune_sample
#' @examples
#' set.seed(8)
#' plots <- data.frame(east = runif(300, 0, 1000), north = runif(300, 0, 1000),
#'                     region = rep(c("a", "b", "c"), each = 100))
#' prob <- inclusion_probabilities(rep(1, 300), c(a = 5, b = 5, c = 5),
#'                                 strata = plots$region, certain = c(1, 150))
#' s <- lpm2(prob, plots[c("east", "north")], strata = plots$region)
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
#'   field <- sampled_frame(layer, s, prob, strata = layer$region)
#'   field
#'   summary(field)
#'   plot(field, replacements = near_replacements(s, layer))
#' }
NULL

#' @rdname marlune_sample
#' @export
print.marlune_sample <- function(x, ...) {
  info <- attr(x, "marlune_sample")
  cat(sprintf("A sample of %d units from a frame of %d", nrow(x), length(info$prob)))
  if (!is.null(info$strata)) cat(sprintf(" in %d strata", nlevels(info$strata)))
  if ("group" %in% names(x)) cat(sprintf(", %d groups", length(unique(x$group))))
  cat("\n")
  print(strip_sample_class(x), ...)
  invisible(x)
}

#' @rdname marlune_sample
#' @export
summary.marlune_sample <- function(object, ...) {
  info <- attr(object, "marlune_sample")
  strata <- if (is.null(info$strata)) factor(rep("all", length(info$prob))) else info$strata
  units <- object$unit
  group <- if ("group" %in% names(object)) object$group else rep(1L, length(units))
  sizes <- table(stratum = strata[units], group = factor(group))
  weights <- data.frame(stratum = levels(strata),
                        units = as.vector(table(strata)),
                        weights = as.vector(tapply(object$weight, strata[units], sum,
                                                   default = 0)))
  if (nlevels(strata) > 1L) {
    weights <- rbind(weights, data.frame(stratum = "all", units = length(info$prob),
                                         weights = sum(object$weight)))
  }
  coords <- frame_coordinates(info$frame)
  balance <- if (is.null(coords)) NA_real_ else
    spatial_balance(units, info$prob, coords)
  structure(list(n = length(units), N = length(info$prob), sizes = sizes, weights = weights,
                 balance = balance, legacy = sum(object$prob >= 1)),
            class = "summary.marlune_sample")
}

#' @rdname marlune_sample
#' @export
print.summary.marlune_sample <- function(x, ...) {
  cat(sprintf("A sample of %d units from a frame of %d (%d of them with probability 1)\n\n",
              x$n, x$N, x$legacy))
  cat("Sample sizes by stratum and group:\n")
  print(x$sizes)
  cat("\nSum of the weights against the number of units:\n")
  print(x$weights, row.names = FALSE)
  if (is.na(x$balance)) {
    cat("\nSpatial balance: the frame has no coordinates\n")
  } else {
    cat(sprintf("\nSpatial balance (Voronoi; 0 is perfect): %s\n", format(x$balance, digits = 3)))
  }
  invisible(x)
}

#' @rdname marlune_sample
#' @export
plot.marlune_sample <- function(x, replacements = NULL, max_frame = 1e5, ...) {
  info <- attr(x, "marlune_sample")
  coords <- frame_coordinates(info$frame)
  if (is.null(coords)) {
    stop_input("`x` comes from a frame without coordinates (an sf point layer or an as_frame() result)",
         call. = FALSE, arg = "x")
  }
  if (ncol(coords) < 2L) coords <- cbind(coords, 0)
  N <- nrow(coords)
  step <- max(1L, ceiling(N / max_frame))
  shown <- seq(1L, N, by = step)
  graphics::plot(coords[shown, 1], coords[shown, 2], pch = 20, cex = 0.3, col = "grey75",
                 asp = 1, xlab = colnames(coords)[1], ylab = colnames(coords)[2], ...)
  marks <- sample_plot_marks(x, replacements, N)
  graphics::points(coords[marks$unit, 1], coords[marks$unit, 2], pch = marks$pch,
                   col = marks$col, cex = 0.9)
  numbered <- !is.na(marks$label)
  if (any(numbered)) {
    graphics::text(coords[marks$unit[numbered], 1], coords[marks$unit[numbered], 2],
                   labels = marks$label[numbered], col = marks$col[numbered], pos = 3,
                   offset = 0.35, cex = 0.7)
  }
  key <- attr(marks, "legend")
  graphics::legend("topright", legend = key$text, pch = key$pch, col = key$col, bg = "white")
  invisible(x)
}

# Twelve colours that stay apart on a white map (ColorBrewer's Dark2, then
# the darker half of Paired), for the strata of plot.marlune_sample().
stratum_palette <- c("#1B9E77", "#D95F02", "#7570B3", "#E7298A", "#66A61E", "#E6AB02",
                     "#A6761D", "#666666", "#1F78B4", "#33A02C", "#E31A1C", "#FF7F00")

# What plot.marlune_sample() draws over the frame, one row per point in
# drawing order: the replacements given as `replacements`, then the sample,
# its legacy units (probability 1) and an over-sample's replacements (groups
# after the first). Shapes tell these roles apart; with more than one
# stratum, colours tell the strata apart (12 colours, then again from the
# first; the legend names up to 12 strata).
# Replacements carry their order of use: the group after the first for an
# hlpm2() over-sample, the rank (1 nearest) for a near_replacements() table,
# the position for plain unit numbers. The legend is attribute "legend".
sample_plot_marks <- function(x, replacements, N) {
  info <- attr(x, "marlune_sample")
  units <- x$unit
  role <- rep("sample", length(units))
  label <- rep(NA_integer_, length(units))
  if ("group" %in% names(x)) {
    later <- x$group > 1L
    role[later] <- "replacement"
    label[later] <- as.integer(x$group[later]) - 1L
  }
  role[x$prob >= 1] <- "legacy"
  label[role != "replacement"] <- NA_integer_
  order_of_use <- order(match(role, c("sample", "legacy", "replacement")))
  units <- units[order_of_use]
  role <- role[order_of_use]
  label <- label[order_of_use]

  extra <- if (is.data.frame(replacements)) replacements$replacement else replacements
  if (!is.null(extra)) {
    extra_units <- as_sample_units(unique(extra), N, "replacements")
    rank <- if (is.data.frame(replacements)) replacements$rank else NULL
    extra_label <- if (!is.null(rank)) {
      vapply(extra_units, function(u) as.integer(min(rank[extra == u])), integer(1))
    } else {
      match(extra_units, unique(extra))
    }
    units <- c(extra_units, units)
    role <- c(rep("replacement", length(extra_units)), role)
    label <- c(extra_label, label)
  }

  shape <- c(sample = 19, legacy = 17, replacement = 1)
  colour <- c(sample = "black", legacy = "firebrick", replacement = "steelblue")
  strata <- info$strata
  by_stratum <- !is.null(strata) && nlevels(strata) > 1L
  used <- names(shape)[c(TRUE, any(role == "legacy"), any(role == "replacement"))]
  if (by_stratum) {
    palette <- rep_len(stratum_palette, nlevels(strata))
    col <- palette[as.integer(strata[units])]
    key <- list(text = used, pch = unname(shape[used]), col = rep("black", length(used)))
    if (nlevels(strata) <= 12L) {
      key <- list(text = c(key$text, levels(strata)),
                  pch = c(key$pch, rep(15, nlevels(strata))), col = c(key$col, palette))
    }
  } else {
    col <- unname(colour[role])
    key <- list(text = used, pch = unname(shape[used]), col = unname(colour[used]))
  }
  structure(data.frame(unit = as.integer(units), role = role, pch = unname(shape[role]),
                       col = col, label = label),
            legend = key)
}

# The class and what its methods need, added to the rows sampled_frame()
# returns: the frame (a reference, not a copy), all units' probabilities and
# the strata as a factor over all units.
as_marlune_sample <- function(rows, data, prob, strata = NULL) {
  if (!is.null(strata)) {
    strata <- factor(as_strata(strata, length(prob), "strata", "prob"))
  }
  attr(rows, "marlune_sample") <- list(frame = data, prob = prob, strata = strata)
  class(rows) <- c("marlune_sample", class(rows))
  rows
}

strip_sample_class <- function(x) {
  attr(x, "marlune_sample") <- NULL
  class(x) <- setdiff(class(x), "marlune_sample")
  x
}
