// Running R functions that can raise an R error while core objects are
// alive. The R error is caught as an unwind token and resumed only after
// every C++ object of the call has been destroyed.
#pragma once

#include <csetjmp>
#include <type_traits>

#include "host_error.h"

namespace marlune {

namespace detail {

struct JumpPoint {
  std::jmp_buf buf;
};

void unwind_cleanup(void* data, Rboolean jump);

template <class F>
SEXP unwind_trampoline(void* data) {
  return (*static_cast<F*>(data))();
}

}  // namespace detail

// Runs `f` (a callable returning SEXP that creates no C++ object with a
// destructor) under R's unwind protection.
template <class F>
HostResult<SEXP> unwind_protect(F&& f) {
  using Fn = std::remove_reference_t<F>;
  SEXP token = R_MakeUnwindCont();
  Rf_protect(token);
  detail::JumpPoint jump;
  if (setjmp(jump.buf)) {
    // R is unwinding; the token stays protected until the unwind resumes.
    return err(HostError::unwound(token));
  }
  void* data = const_cast<void*>(static_cast<const void*>(&f));
  SEXP res = R_UnwindProtect(&detail::unwind_trampoline<Fn>, data, &detail::unwind_cleanup, &jump,
                             token);
  Rf_unprotect(1);
  return res;
}

// An R vector of `type` and length n, preserved and owned.
HostResult<RObject> alloc_vector(SEXPTYPE type, R_xlen_t n);
// Encodes a message as an R character element (UTF-8).
HostResult<SEXP> make_message(const std::string& text);

}  // namespace marlune
