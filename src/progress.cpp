/*
 * Keeps one R callback and calls it with the generator's state written out before and read back
 * after.
 */
#include "ovisk_utils/fp_contract.h"

#include "progress.h"

#include "protect.h"

namespace marlune {

SEXP detail::progress_function = nullptr;

void report_progress(double fraction) {
  SEXP fn = detail::progress_function;
  auto r = unwind_protect([fn, fraction] {
    PutRNGstate();
    // The state as written out, kept aside: whatever the function draws or
    // assigns, the design goes on from it.
    const SEXP name = Rf_install(".Random.seed");
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, name);
    seed = Rf_protect(seed == R_UnboundValue ? R_NilValue : Rf_duplicate(seed));
    SEXP value = Rf_protect(Rf_ScalarReal(fraction));
    SEXP call = Rf_protect(Rf_lang2(fn, value));
    Rf_eval(call, R_GlobalEnv);
    // Must precede GetRNGstate, which reads this variable; NULL means none was found to restore.
    if (seed != R_NilValue) Rf_defineVar(name, seed, R_GlobalEnv);
    Rf_unprotect(3);
    GetRNGstate();
    return R_NilValue;
  });
  // Thrown outside the lambda, so that no C++ exception crosses R's C frames.
  if (!r.ok()) throw ProgressUnwound{r.error().token()};
}

void set_progress_function(SEXP callback) {
  if (detail::progress_function != nullptr) R_ReleaseObject(detail::progress_function);
  detail::progress_function = nullptr;
  if (callback != R_NilValue) {
    // R's collector does not scan C++ globals; without this the function could be freed while
    // still set.
    R_PreserveObject(callback);
    detail::progress_function = callback;
  }
}

}  // namespace marlune
