#include "ovisk_utils/fp_contract.h"

#include "progress.h"

#include "protect.h"

namespace marlune {

SEXP detail::progress_function = nullptr;

void report_progress(double fraction) {
  SEXP fn = detail::progress_function;
  auto r = unwind_protect([fn, fraction] {
    PutRNGstate();
    SEXP value = Rf_protect(Rf_ScalarReal(fraction));
    SEXP call = Rf_protect(Rf_lang2(fn, value));
    Rf_eval(call, R_GlobalEnv);
    Rf_unprotect(2);
    GetRNGstate();
    return R_NilValue;
  });
  if (!r.ok()) throw ProgressUnwound{r.error().token()};
}

void set_progress_function(SEXP callback) {
  if (detail::progress_function != nullptr) R_ReleaseObject(detail::progress_function);
  detail::progress_function = nullptr;
  if (callback != R_NilValue) {
    R_PreserveObject(callback);
    detail::progress_function = callback;
  }
}

}  // namespace marlune
