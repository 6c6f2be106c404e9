# The package's testthat suite, run from tests/testthat against the
# installed package: prints "R_COUNTS passed failed skipped" (passed without
# the skipped blocks) and "R tests: N passed, M failed", and ends with status
# 1 when a block failed. Shared by tools/test.sh, sanitize.sh and valgrind.sh.
suppressPackageStartupMessages(library(testthat))
library(marlune)
res <- as.data.frame(test_dir(".", reporter = SummaryReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE, stop_on_warning = FALSE,
                              load_package = "none"))
bad <- res$failed > 0 | res$error
ok <- !bad & !res$skipped
cat(sprintf("\nR_COUNTS %d %d %d\n", sum(ok), sum(bad), sum(res$skipped & !bad)))
cat(sprintf("R tests: %d passed, %d failed\n", nrow(res) - sum(bad), sum(bad)))
quit(status = if (any(bad)) 1 else 0)
