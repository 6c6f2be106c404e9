# The texts of values in messages.

# A number as the messages show it: to `digits` significant digits, "NA"
# for a missing value (NaN stays NaN).
format_number <- function(x, digits = 15) {
  if (is.na(x) && !is.nan(x)) return("NA")
  format(x, digits = digits)
}

# What kind of value `x` is, for "must be numeric, not ..." messages.
describe_type <- function(x) {
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  switch(typeof(x),
         character = "a character vector",
         list = "a list",
         NULL = "NULL",
         paste("of type", typeof(x)))
}
