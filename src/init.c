/* Registration of the .Call routines and the one place where failures
 * become R errors. Nothing here holds C++ objects, so raising an R error or
 * resuming an unwind skips no destructor. */
#include <stdint.h>

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>
#include <R_ext/Visibility.h>

/* Raises R's own interrupt (declared by R's graphics device header too). */
extern void Rf_onintr(void);

/* The unwind continuation tokens of the guarded layer: made once when the
 * library is loaded and kept from the collector for the whole session. Two,
 * so that an R call made while one unwind is pending (writing the random
 * state back) cannot clear it. */
SEXP marlune_unwind_tokens[2] = {NULL, NULL};

static void check_interrupt(void* data) {
  (void)data;
  R_CheckUserInterrupt();
}

/* 1 when the user has interrupted. R's interrupt jump ends inside
 * R_ToplevelExec, so it passes over no frame but check_interrupt's. */
int marlune_interrupt_pending(void) { return R_ToplevelExec(check_interrupt, NULL) ? 0 : 1; }

/* A tagged result: bit 0 clear, the routine's R result; bit 0 set, an error
 * payload: a CHARSXP message, R_NilValue for a user interrupt, or an R
 * unwind token. */
SEXP handle_result(uintptr_t w) {
  if ((w & 1u) == 0) return (SEXP)w;
  SEXP x = (SEXP)(w & ~(uintptr_t)1u);
  if (x == R_NilValue) {
    Rf_onintr();
    return R_NilValue; /* not reached */
  }
  if (TYPEOF(x) != CHARSXP) R_ContinueUnwind(x);
  Rf_errorcall(R_NilValue, "%s", R_CHAR(x));
  return R_NilValue; /* not reached */
}

uintptr_t guarded_balance_deviation(SEXP, SEXP, SEXP);
uintptr_t guarded_balanced(SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_balanced_stratified(SEXP, SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_doubly_balanced(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_doubly_balanced_stratified(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_local_mean_variance(SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_pips_from_values(SEXP, SEXP);
uintptr_t guarded_spatial_balance_measure(SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_spatially_balanced(SEXP, SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_spatially_balanced_hierarchical(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_unequal(SEXP, SEXP, SEXP, SEXP);
uintptr_t guarded_unequal_conditional_poisson(SEXP, SEXP, SEXP, SEXP);

SEXP call_balance_deviation(SEXP r_sample, SEXP r_prob, SEXP r_data) {
  return handle_result(guarded_balance_deviation(r_sample, r_prob, r_data));
}
SEXP call_balanced(SEXP r_prob, SEXP r_bal_data, SEXP r_eps, SEXP r_method) {
  return handle_result(guarded_balanced(r_prob, r_bal_data, r_eps, r_method));
}
SEXP call_balanced_stratified(SEXP r_prob, SEXP r_bal_data, SEXP r_strata, SEXP r_eps,
                              SEXP r_method) {
  return handle_result(guarded_balanced_stratified(r_prob, r_bal_data, r_strata, r_eps, r_method));
}
SEXP call_doubly_balanced(SEXP r_prob, SEXP r_data, SEXP r_bal_data, SEXP r_eps,
                          SEXP r_bucket_size, SEXP r_method) {
  return handle_result(
      guarded_doubly_balanced(r_prob, r_data, r_bal_data, r_eps, r_bucket_size, r_method));
}
SEXP call_doubly_balanced_stratified(SEXP r_prob, SEXP r_data, SEXP r_bal_data, SEXP r_strata,
                                     SEXP r_eps, SEXP r_bucket_size, SEXP r_method) {
  return handle_result(guarded_doubly_balanced_stratified(r_prob, r_data, r_bal_data, r_strata,
                                                          r_eps, r_bucket_size, r_method));
}
SEXP call_local_mean_variance(SEXP r_values, SEXP r_prob, SEXP r_data, SEXP r_neighbours) {
  return handle_result(guarded_local_mean_variance(r_values, r_prob, r_data, r_neighbours));
}
SEXP call_pips_from_values(SEXP r_values, SEXP r_sample_size) {
  return handle_result(guarded_pips_from_values(r_values, r_sample_size));
}
SEXP call_spatial_balance_measure(SEXP r_sample, SEXP r_prob, SEXP r_data, SEXP r_method) {
  return handle_result(guarded_spatial_balance_measure(r_sample, r_prob, r_data, r_method));
}
SEXP call_spatially_balanced(SEXP r_prob, SEXP r_data, SEXP r_eps, SEXP r_bucket_size,
                             SEXP r_method) {
  return handle_result(guarded_spatially_balanced(r_prob, r_data, r_eps, r_bucket_size, r_method));
}
SEXP call_spatially_balanced_hierarchical(SEXP r_prob, SEXP r_data, SEXP r_sizes, SEXP r_eps,
                                          SEXP r_bucket_size, SEXP r_method) {
  return handle_result(guarded_spatially_balanced_hierarchical(r_prob, r_data, r_sizes, r_eps,
                                                               r_bucket_size, r_method));
}
SEXP call_unequal(SEXP r_prob, SEXP r_eps, SEXP r_method, SEXP r_max_iter) {
  return handle_result(guarded_unequal(r_prob, r_eps, r_method, r_max_iter));
}
SEXP call_unequal_conditional_poisson(SEXP r_prob, SEXP r_sample_size, SEXP r_eps,
                                      SEXP r_max_iter) {
  return handle_result(
      guarded_unequal_conditional_poisson(r_prob, r_sample_size, r_eps, r_max_iter));
}

/* Through void (*)(void), which converts to and from every function type. */
#define ROUTINE(name, n) {#name, (DL_FUNC)(void (*)(void))&name, n}

static const R_CallMethodDef call_routines[] = {
    ROUTINE(call_balance_deviation, 3),
    ROUTINE(call_balanced, 4),
    ROUTINE(call_balanced_stratified, 5),
    ROUTINE(call_doubly_balanced, 6),
    ROUTINE(call_doubly_balanced_stratified, 7),
    ROUTINE(call_local_mean_variance, 4),
    ROUTINE(call_pips_from_values, 2),
    ROUTINE(call_spatial_balance_measure, 4),
    ROUTINE(call_spatially_balanced, 5),
    ROUTINE(call_spatially_balanced_hierarchical, 6),
    ROUTINE(call_unequal, 4),
    ROUTINE(call_unequal_conditional_poisson, 4),
    {NULL, NULL, 0},
};

/* The one symbol the shared library exports. */
void attribute_visible R_init_marlune(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  for (int i = 0; i < 2; ++i) {
    SEXP token = Rf_protect(R_MakeUnwindCont());
    R_PreserveObject(token);
    Rf_unprotect(1);
    marlune_unwind_tokens[i] = token;
  }
}
