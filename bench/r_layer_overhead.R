# What the R layer adds to each design: the R function against the bare
# .Call of its routine with the same, already prepared, arguments, with and
# without strata (against a plain lapply over the strata), in time and in R
# heap growth (a copy of a data matrix shows as its size in bytes per unit).
#
#   Rscript bench/r_layer_overhead.R            # the installed marlune
#   R_LIBS=/tmp/lib-x Rscript bench/r_layer_overhead.R
#
# Sizes: N = 10^6 where the routine takes well under a second there, fewer
# units (or a smaller n) for the designs whose cost grows faster than N, so
# that every routine takes about 0.1 to 1 s. Times are the minimum of
# `reps` runs; each run starts from the same seed, and the R function and
# the bare call must return the same sample.
suppressPackageStartupMessages(library(marlune))
ns <- asNamespace("marlune")
rt <- function(name) get(name, envir = ns)
reps <- as.integer(Sys.getenv("REPS", "3"))
strata_count <- 10L

timed <- function(f) {
  best <- Inf
  res <- NULL
  for (r in seq_len(reps)) {
    set.seed(42)
    t <- system.time(res <- f())[["elapsed"]]
    best <- min(best, t)
  }
  list(time = best, result = res)
}

# Largest R heap growth (bytes) while `f` runs, above what was in use before.
heap_growth <- function(f) {
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", "used"]
  invisible(gc(reset = TRUE))
  set.seed(42)
  f()
  (gc()["Vcells", "max used"] - before) * 8
}

whole_eps <- function(prob, eps = 1e-12) rt("whole_sum")(prob, eps)$eps

# One case: the R function and the bare call, with the number of units.
cases <- list()
case <- function(design, N, r_call, bare_call, strata = FALSE) {
  cases[[length(cases) + 1L]] <<- list(design = design, N = N, strata = strata,
                                       r = r_call, bare = bare_call)
}

make_population <- function(N, n, seed = 1) {
  set.seed(seed)
  xy <- cbind(runif(N), runif(N))
  prob <- rep(n / N, N)
  st <- sample.int(strata_count, N, replace = TRUE)
  # Probabilities with a whole sum in every stratum: n_h / N_h.
  sizes <- tabulate(st, strata_count)
  nh <- pmax(1, round(n * sizes / N))
  prob_st <- (nh / sizes)[st]
  bal <- cbind(prob, xy[, 1] * 10, xy[, 2]^2)
  list(N = N, n = n, xy = xy, prob = prob, strata = st, prob_st = prob_st, bal = bal)
}

# A plain lapply over the strata of the bare routine `f(p, rows, e)`.
by_strata <- function(pop, f, e) {
  units <- split(seq_len(pop$N), pop$strata)
  sort(unlist(lapply(units, function(idx) idx[f(pop$prob_st[idx], idx, e[as.character(pop$strata[idx[1]])])]),
              use.names = FALSE))
}
stratum_eps <- function(pop) {
  units <- split(seq_len(pop$N), pop$strata)
  vapply(units, function(idx) whole_eps(pop$prob_st[idx]), numeric(1))
}

unequal_cases <- function(design, method, N, n, whole) {
  force(method)
  pop <- make_population(N, n)
  fun <- get(design, envir = ns)
  e <- if (whole) whole_eps(pop$prob) else 1e-12
  post <- if (design %in% c("pareto", "systematic_random_order")) sort.int else identity
  case(design, N, function() fun(pop$prob),
       function() post(.Call(rt("call_unequal"), pop$prob, e, method, 1000L)))
  es <- if (whole) stratum_eps(pop) else stats::setNames(rep(1e-12, strata_count), 1:strata_count)
  case(design, N, function() fun(pop$prob_st, strata = pop$strata),
       function() by_strata(pop, function(p, idx, e) {
         post(.Call(rt("call_unequal"), p, e, method, 1000L))
       }, es), strata = TRUE)
}

spatial_cases <- function(design, method, N, n) {
  force(method)
  pop <- make_population(N, n)
  fun <- get(design, envir = ns)
  case(design, N, function() fun(pop$prob, pop$xy),
       function() .Call(rt("call_spatially_balanced"), pop$prob, pop$xy, 1e-12, 50L, method))
  es <- stats::setNames(rep(1e-12, strata_count), 1:strata_count)
  case(design, N, function() fun(pop$prob_st, pop$xy, strata = pop$strata),
       function() by_strata(pop, function(p, idx, e) {
         .Call(rt("call_spatially_balanced"), p, pop$xy[idx, , drop = FALSE], e, 50L, method)
       }, es), strata = TRUE)
}

build_cases <- function() {
  for (m in c("poisson", "rpm", "spm", "cps", "systematic", "systematic_random_order")) {
    design <- if (m == "poisson") "poisson_design" else m
    unequal_cases(design, m, 1e6, 1e4, whole = FALSE)
  }
  unequal_cases("pareto", "pareto", 1e6, 1e4, whole = TRUE)
  unequal_cases("brewer", "brewer", 1e6, 100, whole = TRUE)
  unequal_cases("sampford", "sampford", 1e6, 100, whole = TRUE)

  # Each population of its own: the calls keep it until they are timed.
  cp <- make_population(1e6, 100)
  case("conditional_poisson", 1e6, function() conditional_poisson(cp$prob, 100),
       function() .Call(rt("call_unequal_conditional_poisson"), cp$prob, 100L, 1e-12, 1000L))
  nh <- tapply(cp$prob_st, cp$strata, sum)
  case("conditional_poisson", 1e6,
       function() conditional_poisson(cp$prob_st, round(nh), strata = cp$strata),
       function() {
         units <- split(seq_len(cp$N), cp$strata)
         sort(unlist(lapply(seq_along(units), function(h) {
           idx <- units[[h]]
           idx[.Call(rt("call_unequal_conditional_poisson"), cp$prob_st[idx],
                     as.integer(round(nh[[h]])), 1e-12, 1000L)]
         }), use.names = FALSE))
       }, strata = TRUE)

  spatial_cases("lpm2", "lpm_2", 1e6, 1e4)
  spatial_cases("lpm1", "lpm_1", 1e5, 1e3)
  spatial_cases("lpm1s", "lpm_1s", 1e6, 1e4)
  spatial_cases("scps", "scps", 1e5, 1e4)
  spatial_cases("lcps", "lcps", 2e4, 4e3)

  hp <- make_population(1e6, 1e4)
  case("hlpm2", 1e6, function() hlpm2(hp$prob, hp$xy, sizes = c(4000, 6000)),
       function() {
         res <- .Call(rt("call_spatially_balanced_hierarchical"), hp$prob, hp$xy,
                      c(4000L, 6000L), whole_eps(hp$prob), 50L, "lpm_2")
         data.frame(unit = res[, 1], group = res[, 2] + 1L)
       })

  pop <- make_population(1e6, 1e4)
  case("cube", 1e6, function() cube(pop$prob, pop$bal),
       function() .Call(rt("call_balanced"), pop$prob, pop$bal, 1e-12, "cube"))
  case("lcube", 1e6, function() lcube(pop$prob, pop$xy, pop$bal),
       function() .Call(rt("call_doubly_balanced"), pop$prob, pop$xy, pop$bal, 1e-12, 50L, "lcube"))
  bal <- pop$bal[, 2:3]
  case("cube_stratified", 1e6, function() cube_stratified(pop$prob_st, bal, pop$strata),
       function() .Call(rt("call_balanced_stratified"), pop$prob_st, bal, pop$strata, 1e-12,
                        "cube_stratified"), strata = TRUE)
  case("lcube_stratified", 1e6,
       function() lcube_stratified(pop$prob_st, pop$xy, bal, pop$strata),
       function() .Call(rt("call_doubly_balanced_stratified"), pop$prob_st, pop$xy, bal,
                        pop$strata, 1e-12, 50L, "lcube_stratified"), strata = TRUE)
}

build_cases()
rows <- lapply(cases, function(cs) {
  r <- timed(cs$r)
  b <- timed(cs$bare)
  same <- identical(as.integer(unlist(r$result)), as.integer(unlist(b$result)))
  gr <- heap_growth(cs$r)
  gb <- heap_growth(cs$bare)
  data.frame(design = cs$design, N = format(cs$N, scientific = TRUE),
             strata = if (cs$strata) strata_count else 0L,
             r_s = round(r$time, 3), bare_s = round(b$time, 3),
             ratio = round(r$time / b$time, 2),
             heap_r_MB = round(gr / 2^20, 1), heap_bare_MB = round(gb / 2^20, 1),
             extra_bytes_per_unit = round((gr - gb) / cs$N, 1), same_sample = same)
})
tab <- do.call(rbind, rows)
cat(sprintf("marlune %s from %s; %d reps, minimum time\n",
            as.character(utils::packageVersion("marlune")), find.package("marlune"), reps))
cat("| ", paste(names(tab), collapse = " | "), " |\n", sep = "")
cat("|", paste(rep("---", ncol(tab)), collapse = "|"), "|\n", sep = "")
for (i in seq_len(nrow(tab))) cat("| ", paste(tab[i, ], collapse = " | "), " |\n", sep = "")

# as_strata() on 10^7 codes (integers, and texts).
codes <- sample.int(100L, 1e7, replace = TRUE)
t_int <- system.time(rt("as_strata")(codes, length(codes)))[["elapsed"]]
t_dbl <- system.time(rt("as_strata")(as.double(codes), length(codes)))[["elapsed"]]
t_chr <- system.time(rt("as_strata")(paste0("s", codes), length(codes)))[["elapsed"]]
cat(sprintf("as_strata() on 10^7 codes: integer %.2f s, double %.2f s, text %.2f s\n",
            t_int, t_dbl, t_chr))
