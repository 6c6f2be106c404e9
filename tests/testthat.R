library(testthat)
library(marlune)

test_check("marlune")
