# draw_in_tiles() on a large frame, against the untiled design.
#
#   bash tools/install.sh && Rscript bench/tiles_large.R N [tiles] [workers] [untiled]
#
# untiled: 1 (the default) runs both, 0 the tiled run alone, 2 the untiled
# run alone.
#
# Writes the frame as one file per tile (uniform points in the cells of a
# square grid, prob = 1 / 100 each, so n = N / 100), never holding the whole
# frame, then draws it in tiles from the files on `workers` multisession
# workers and, when `untiled` is 1, untiled with lpm2() in one process that
# makes the same frame in memory. Each run is a fresh R process: its peak resident memory
# (VmHWM) and that of every worker are its own. Prints a table row per run.
# A first part compares the spread (Voronoi spatial balance) of tiled and
# untiled samples at N = 10^5.
args <- commandArgs(trailingOnly = TRUE)
N <- if (length(args) >= 1) as.numeric(args[1]) else 1e7
tiles <- if (length(args) >= 2) as.integer(args[2]) else 16L
workers <- if (length(args) >= 3) as.integer(args[3]) else 4L
mode <- if (length(args) >= 4) args[4] else "1"
untiled <- mode %in% c("1", "2")
lib <- Sys.getenv("R_LIBS")
rscript <- file.path(R.home("bin"), "Rscript")

run_child <- function(code) {
  file <- tempfile(fileext = ".R")
  writeLines(code, file)
  out <- system2(rscript, file, stdout = TRUE, stderr = TRUE)
  unlink(file)
  out
}

# ---- spread at N = 10^5 ---------------------------------------------------------
if (mode != "2") spread <- run_child(sprintf('
library(marlune)
set.seed(1)
N <- 1e5
x <- cbind(runif(N), runif(N))
prob <- inclusion_probabilities(rexp(N), 1000)
b <- sapply(1:10, function(r) c(tiled = spatial_balance(draw_in_tiles(prob, x, %d), prob, x),
                                untiled = spatial_balance(lpm2(prob, x), prob, x)))
cat(sprintf("spread at N = 10^5, n = 1000, %d tiles, 10 samples: Voronoi balance tiled %%.4f (sd %%.4f), untiled %%.4f (sd %%.4f), ratio %%.3f\\n",
            mean(b["tiled", ]), sd(b["tiled", ]), mean(b["untiled", ]), sd(b["untiled", ]),
            mean(b["tiled", ]) / mean(b["untiled", ])))
', tiles, tiles))
if (mode != "2") cat(spread, sep = "\n")

# ---- the frame as files -----------------------------------------------------------
files <- character()
# In the session's temporary directory, removed when it ends.
if (mode != "2") {
  dir <- tempfile("tiles-")
  dir.create(dir)
  side <- sqrt(tiles)
  stopifnot(side == round(side))
  per_tile <- N / tiles
  files <- file.path(dir, sprintf("tile-%02d.rds", seq_len(tiles)))
  set.seed(1)
  for (h in seq_len(tiles)) {
    i <- (h - 1) %% side
    j <- (h - 1) %/% side
    x <- cbind((i + runif(per_tile)) / side, (j + runif(per_tile)) / side)
    saveRDS(list(prob = rep(0.01, per_tile), x = x), files[h], compress = FALSE)
    rm(x)
    invisible(gc())
  }
}
cat(sprintf("N = %g in %d tiles of %g units, n = %g\n", N, tiles, N / tiles, N / 100))

child_head <- sprintf('
library(marlune)
files <- %s
peak <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", s, value = TRUE))) / 1024^2
}
', paste(deparse(files), collapse = ""))

tiled <- if (mode == "2") character() else run_child(paste0(child_head, sprintf('
future::plan(future::multisession, workers = %d)
invisible(future::value(future::future(NULL)))
record <- tempfile()
design <- function(prob, x) {
  s <- lpm2(prob, x)
  cat(Sys.getpid(), peak(), "\\n", file = record, append = TRUE)
  s
}
set.seed(2)
t <- system.time(s <- draw_in_tiles(tiles = as.list(files), design = design,
                                    parallel = TRUE))[["elapsed"]]
m <- read.table(record)
w <- tapply(m[[2]], m[[1]], max)
cat(sprintf("| tiled, %%d tiles on %%d workers | %%.1f | %%d | %%s | %%.2f |\\n",
            length(files), %d, t, nrow(s), paste(sprintf("%%.2f", sort(w)), collapse = ", "),
            peak()))
', workers, workers)))
cat("| run | time (s) | n | peak memory per worker (GB) | peak memory of the main session (GB) |\n")
cat("|---|---|---|---|---|\n")
cat(grep("^\\|", tiled, value = TRUE), sep = "\n")
if (!any(grepl("^\\|", tiled))) cat(tiled, sep = "\n")
if (untiled) {
  # The same frame, made in memory as the files were (same seed, same order).
  whole <- run_child(paste0(child_head, sprintf('
N <- %.0f
tiles <- %d
side <- sqrt(tiles)
per_tile <- N / tiles
x <- matrix(0, N, 2)
set.seed(1)
for (h in seq_len(tiles)) {
  i <- (h - 1) %%%% side
  j <- (h - 1) %%/%% side
  rows <- (h - 1) * per_tile + seq_len(per_tile)
  x[rows, 1] <- (i + runif(per_tile)) / side
  x[rows, 2] <- (j + runif(per_tile)) / side
}
prob <- rep(0.01, N)
invisible(gc())
set.seed(2)
t <- system.time(s <- lpm2(prob, x))[["elapsed"]]
cat(sprintf("| untiled, one process | %%.1f | %%d | | %%.2f |\\n", t, length(s), peak()))
', N, tiles)))
  cat(grep("^\\|", whole, value = TRUE), sep = "\n")
  if (!any(grepl("^\\|", whole))) cat(whole, sep = "\n")
}
