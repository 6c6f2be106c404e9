# Checks the layout of the R sources and their tests:
# - in each file under R/, the exported functions (NAMESPACE) come before
#   the internal helpers;
# - each test file under tests/testthat that tests one source is named after
#   it, character for character (test-foo_bar.R for R/foo_bar.R): a name that
#   is a source's name spelt with hyphens, or in another case, is a fault.
#   Tests of the registered routines or of behaviour across sources keep a
#   descriptive name (test-call-protocol.R) and are listed as topics.
# Prints each fault and exits non-zero when there is one.
args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
root <- normalizePath(file.path(dirname(script), ".."))
faults <- character()

ns <- readLines(file.path(root, "NAMESPACE"))
exports <- sub("^export\\((.*)\\)$", "\\1", grep("^export\\(", ns, value = TRUE))

sources <- sort(list.files(file.path(root, "R"), pattern = "\\.[Rr]$"))
for (file in sources) {
  exprs <- parse(file.path(root, "R", file), keep.source = TRUE)
  lines <- vapply(attr(exprs, "srcref"), function(s) s[[1]], integer(1))
  defines <- vapply(exprs, function(e) {
    if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]]) &&
        is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function"))) {
      as.character(e[[2]])
    } else {
      NA_character_
    }
  }, character(1))
  keep <- !is.na(defines)
  defines <- defines[keep]
  lines <- lines[keep]
  public <- defines %in% exports
  first_helper <- match(FALSE, public)
  if (!is.na(first_helper)) {
    late <- which(public & seq_along(public) > first_helper)
    for (k in late) {
      faults <- c(faults, sprintf("R/%s:%d: exported %s() comes after the helper %s() (line %d)",
                                  file, lines[k], defines[k], defines[first_helper],
                                  lines[first_helper]))
    }
  }
}

stems <- sub("\\.[Rr]$", "", sources)
spelling <- function(name) tolower(gsub("[-_.]", "", name))
tests <- sort(list.files(file.path(root, "tests", "testthat"), pattern = "^test-.*\\.[Rr]$"))
topics <- character()
for (file in tests) {
  stem <- sub("^test-(.*)\\.[Rr]$", "\\1", file)
  if (stem %in% stems) next
  misnamed <- stems[spelling(stems) == spelling(stem)]
  if (length(misnamed) > 0) {
    faults <- c(faults, sprintf("tests/testthat/%s tests R/%s.R: name it test-%s.R",
                                file, misnamed[1], misnamed[1]))
  } else {
    topics <- c(topics, stem)
  }
}

if (length(faults) > 0) {
  writeLines(faults)
  quit(status = 1)
}
cat(sprintf("R layout agrees: %d sources with exports first, %d tests named after their source, topics: %s\n",
            length(sources), length(tests) - length(topics), paste(topics, collapse = ", ")))
