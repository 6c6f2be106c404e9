# Guards against poisson_sampling() being masked by, or masking, survey's:
# no exported name may be an exported name of base R's attached packages or
# of the peer packages users attach next to this one.
for (pkg in c("base", "stats", "utils", "methods", "graphics", "grDevices", "datasets",
              "sampling", "survey", "sf")) {
  test_that(sprintf("no exported name clashes with %s", pkg), {
    skip_if_not_installed(pkg)
    clash <- intersect(getNamespaceExports("marlune"), getNamespaceExports(pkg))
    expect_identical(clash, character(0))
  })
}

test_that("every design takes prob first and eps after its data arguments", {
  # Guards against sampford(prob, max_iter, eps), where sampford(p, 1e-6) failed.
  # `strata` may stand with the data or last: the designs that gained it
  # later take it last, so that calls giving eps by position still work;
  # only `parallel`, which draws the strata in futures, comes after it, and
  # the permanent random numbers `prn` of two designs come last of all.
  data_args <- c("x", "n", "sizes", "balance", "strata")
  for (name in getNamespaceExports("marlune")) {
    args <- names(formals(getExportedValue("marlune", name)))
    if (!"eps" %in% args) next
    expect_identical(args[1], "prob", label = name)
    before <- args[seq_len(match("eps", args) - 1L)][-1]
    expect_true(all(before %in% data_args), label = paste(name, "arguments before eps"))
    after <- args[-seq_len(match("eps", args))]
    if (length(after) > 0L && after[length(after)] == "prn") after <- after[-length(after)]
    if ("parallel" %in% args) {
      expect_identical(utils::tail(setdiff(args, "prn"), 2), c("strata", "parallel"), label = name)
      after <- utils::head(after, -2L)
    } else if (length(after) > 0L && after[length(after)] == "strata") {
      after <- after[-length(after)]
    }
    expect_false(any(after %in% data_args), label = paste(name, "arguments after eps"))
  }
  p <- c(0.5, 0.5, 0.5, 0.5)
  withr::local_seed(1)
  expect_length(sampford(p, 1e-6), 2)
  expect_length(conditional_poisson(p, 2, 1e-6, 10), 2)
  expect_length(lpm2(p, 1:4, 1e-6, 2), 2)
})
