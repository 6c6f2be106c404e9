test_that("as_indicator() and as_sample() are inverse", {
  withr::local_seed(5)
  s <- brewer(rep(0.3, 10))
  ind <- as_indicator(s, 10)
  expect_identical(ind, tabulate(s, 10))
  expect_type(ind, "integer")
  expect_identical(as_sample(ind), s)
  expect_identical(as_indicator(c(5, 2), 6), c(0L, 1L, 0L, 0L, 1L, 0L))
  expect_identical(as_indicator(integer(0), 3), integer(3))
  expect_identical(as_indicator(integer(0), 0), integer(0))
  expect_identical(as_sample(c(TRUE, FALSE, TRUE)), c(1L, 3L))
  expect_identical(as_sample(data.frame(i = c(0, 1, 1))), 2:3)
  expect_identical(as_sample(numeric(0)), integer(0))
})

test_that("bad samples and indicators name the first bad value", {
  cases <- list(
    list(quote(as_indicator(c(1, 7), 6)), "`sample` must hold unit numbers from 1 to 6 (or be a 0/1 indicator of length 6): element 2 is 7"),
    list(quote(as_indicator(c(0, 2), 6)), "`sample` must hold unit numbers from 1 to 6 (or be a 0/1 indicator of length 6): element 1 is 0"),
    list(quote(as_indicator(c(1, 2.5), 6)), "`sample` must hold unit numbers from 1 to 6 (or be a 0/1 indicator of length 6): element 2 is 2.5"),
    list(quote(as_indicator(c(1, NA), 6)), "`sample` must not be NA: element 2 is NA"),
    list(quote(as_indicator(c(3, 1, 3), 6)), "`sample` lists unit 3 twice: elements 1 and 3"),
    list(quote(as_indicator(1, NA)), "`N` must be a single whole number"),
    list(quote(as_sample(c(0, 1, 2))), "`indicator` must hold only 0 and 1: unit 3 is 2"),
    list(quote(as_sample(c(0, NA))), "`indicator` must hold only 0 and 1: unit 2 is NA")
  )
  for (case in cases) expect_identical(error_text(eval(case[[1]])), case[[2]])
})
