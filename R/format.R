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

# A number of bytes for a message: "3.1 GB", "540 MB".
format_bytes <- function(bytes) {
  units <- c(B = 1, kB = 1e3, MB = 1e6, GB = 1e9, TB = 1e12)
  u <- max(which(bytes >= units), 1L)
  sprintf("%s %s", format(signif(bytes / units[[u]], 2)), names(units)[u])
}
