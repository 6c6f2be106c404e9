test_that("a sampled frame prints, summarises and plots itself", {
  skip_if_not_installed("sf")
  set.seed(12)
  N <- 120
  plots <- data.frame(east = runif(N, 0, 1000), north = runif(N, 0, 1000),
                      region = rep(c("a", "b"), c(50, 70)), volume = rexp(N))
  prob <- inclusion_probabilities(rep(1, N), c(a = 4, b = 6), strata = plots$region,
                                  certain = 3)
  layer <- sf::st_as_sf(plots, coords = c("east", "north"), crs = 3006)
  s <- lpm2(prob, layer, strata = layer$region)
  f <- sampled_frame(layer, s, prob, strata = layer$region)
  expect_s3_class(f, c("marlune_sample", "sf"))
  out <- capture.output(print(f))
  expect_identical(out[1], "A sample of 10 units from a frame of 120 in 2 strata")
  expect_true(any(grepl("Simple feature collection", out)))

  sm <- summary(f)
  expect_s3_class(sm, "summary.marlune_sample")
  expect_identical(as.vector(sm$sizes), c(4L, 6L))
  expect_identical(sm$weights$stratum, c("a", "b", "all"))
  expect_identical(sm$weights$units, c(50L, 70L, 120L))
  expect_equal(sm$weights$weights, c(sum(1 / prob[s][s <= 50]), sum(1 / prob[s][s > 50]),
                                      sum(1 / prob[s])))
  expect_identical(sm$balance, spatial_balance(s, prob, layer))
  expect_identical(sm$legacy, 1L)
  printed <- capture.output(print(sm))
  expect_true(any(grepl("^Spatial balance \\(Voronoi; 0 is perfect\\): ", printed)))

  # An over-sample: groups in the sizes; replacements and legacy marked in the plot.
  p12 <- inclusion_probabilities(rep(1, N), 12, certain = 3)
  over <- hlpm2(p12, layer, sizes = c(10, 2))
  g <- sampled_frame(layer, over, p12)
  expect_identical(dimnames(summary(g)$sizes)$group, c("1", "2"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(g))
  expect_invisible(plot(f, replacements = near_replacements(s, layer, k = 2)))

  # A plain data frame: no coordinates, so no balance and no map.
  d <- sampled_frame(plots, s, prob)
  expect_true(is.na(summary(d)$balance))
  expect_true(any(grepl("no coordinates", capture.output(print(summary(d))))))
  expect_match(error_text(plot(d)), "without coordinates", fixed = TRUE)
})

# Guards the map of a sample: strata drawn alike, and replacements shown
# without the order in which the crews are to use them.
test_that("a sampled frame's map colours strata and numbers replacements in their order of use", {
  skip_if_not_installed("sf")
  marks_of <- function(...) marlune:::sample_plot_marks(...)
  set.seed(5)
  N <- 90
  plots <- data.frame(east = runif(N), north = runif(N), region = rep(c("b", "a", "c"), 30))
  layer <- sf::st_as_sf(plots, coords = c("east", "north"))

  prob <- inclusion_probabilities(rep(1, N), c(a = 3, b = 3, c = 3), strata = plots$region,
                                  certain = 2)
  s <- lpm2(prob, layer, strata = layer$region)
  f <- sampled_frame(layer, s, prob, strata = layer$region)
  m <- marks_of(f, NULL, N)
  expect_setequal(m$unit, s)
  stratum <- plots$region[m$unit]
  colour_of <- tapply(m$col, stratum, unique)
  expect_length(unlist(colour_of), 3L)
  expect_length(unique(unlist(colour_of)), 3L)
  expect_identical(m$role[m$unit == 2L], "legacy")
  expect_true(all(is.na(m$label)))
  key <- attr(m, "legend")
  expect_identical(key$text, c("sample", "legacy", "a", "b", "c"))
  expect_identical(key$col[3:5], as.vector(colour_of[c("a", "b", "c")]))

  # An over-sample of 6 and three replacements: numbered 1, 2, 3 by group,
  # whatever the order of the unit numbers; one colour without strata.
  p9 <- inclusion_probabilities(rep(1, N), 9)
  over <- hlpm2(p9, layer, sizes = c(6, 1, 1, 1))
  g <- sampled_frame(layer, over, p9)
  m <- marks_of(g, NULL, N)
  later <- over$unit[over$group > 1L]
  expect_identical(m$label[match(later, m$unit)], 1:3)
  expect_true(all(is.na(m$label[m$role == "sample"])))
  expect_identical(unique(m$col[m$role == "sample"]), "black")
  expect_identical(attr(m, "legend")$text, c("sample", "replacement"))

  # Replacements given: by rank in a near_replacements() table (a unit near
  # two sampled units keeps its smaller rank), by position as unit numbers.
  table <- data.frame(unit = c(1L, 1L, 4L, 4L), replacement = c(10L, 11L, 11L, 12L),
                      rank = c(1L, 2L, 1L, 2L))
  m <- marks_of(g, table, N)
  expect_identical(m$unit[1:3], c(10L, 11L, 12L))
  expect_identical(m$label[1:3], c(1L, 1L, 2L))
  m <- marks_of(g, c(30, 20, 30, 25), N)
  expect_identical(m$unit[1:3], c(30L, 20L, 25L))
  expect_identical(m$label[1:3], 1:3)
  expect_identical(error_text(marks_of(g, c(1, NA), N)),
                   "`replacements` must not be NA: element 2 is NA")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(f))
  expect_invisible(plot(g, replacements = table))
})
