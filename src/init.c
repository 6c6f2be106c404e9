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

#include "routines.h"

/* The unwind continuation tokens of the guarded layer: made once when the
 * library is loaded and kept from the collector for the whole session. Two,
 * so that an R call made while one unwind is pending (writing the random
 * state back) cannot clear it. */
SEXP marlune_unwind_tokens[2] = {NULL, NULL};

/* A tagged result: bit 0 clear, the routine's R result; bit 0 set, an error
 * payload: the package's condition (a list of class marlune_error_<kind>,
 * marlune_error, error, condition), or an R unwind token (an R error or
 * interrupt that arrived during the call). The condition is raised as
 * stop(cond), evaluated in a fresh environment whose parent is base, so that
 * handlers see it with its classes and fields and R shows its message
 * without a call. */
SEXP handle_result(uintptr_t w) {
  if ((w & 1u) == 0) return (SEXP)w;
  SEXP x = (SEXP)(w & ~(uintptr_t)1u);
  if (TYPEOF(x) != VECSXP) R_ContinueUnwind(x);
  Rf_protect(x);
  SEXP env = Rf_protect(R_NewEnv(R_BaseEnv, FALSE, 0));
  SEXP cond = Rf_install("cond");
  Rf_defineVar(cond, x, env);
  SEXP call = Rf_protect(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(call, env);
  /* not reached: stop() does not return */
  Rf_unprotect(3);
  Rf_errorcall(R_NilValue, "%s", R_CHAR(STRING_ELT(VECTOR_ELT(x, 0), 0)));
  return R_NilValue;
}

/* The guarded layer (guarded.cpp), one function per row of routines.h. */
#define DECLARE_GUARDED(fn, ...) uintptr_t guarded_##fn(MARLUNE_R_PARAMS(__VA_ARGS__));
MARLUNE_ROUTINES(DECLARE_GUARDED)
#undef DECLARE_GUARDED

/* The registered routines: each hands its arguments, in the same order, to
 * its guarded function and returns handle_result of the answer. */
#define DEFINE_CALL(fn, ...)                                      \
  SEXP call_##fn(MARLUNE_R_PARAMS(__VA_ARGS__)) {                 \
    return handle_result(guarded_##fn(MARLUNE_R_ARGS(__VA_ARGS__))); \
  }
MARLUNE_ROUTINES(DEFINE_CALL)
#undef DEFINE_CALL

/* {name, pointer, number of arguments}, in the order of routines.h. The
 * pointer goes through void (*)(void), which converts to and from every
 * function type. */
#define ROUTINE(fn, ...) \
  {"call_" #fn, (DL_FUNC)(void (*)(void))&call_##fn, MARLUNE_COUNT(__VA_ARGS__)},

static const R_CallMethodDef call_routines[] = {
    MARLUNE_ROUTINES(ROUTINE)
    {NULL, NULL, 0},
};
#undef ROUTINE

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
