// Running R functions that can raise an R error while core objects are
// alive. The R error is caught as an unwind token and resumed only after
// every C++ object of the call has been destroyed.
#pragma once

#include <csetjmp>
#include <type_traits>

#include "host_error.h"

extern "C" SEXP marlune_unwind_tokens[2];

namespace marlune {

namespace detail {

struct JumpPoint {
  std::jmp_buf buf;
};

void unwind_cleanup(void* data, Rboolean jump);

// Which of the two preserved tokens carries a pending unwind (-1: none).
extern int pending_token;

}  // namespace detail

// Forgets any pending unwind of an earlier call: every guarded call starts
// with both tokens free.
inline void reset_unwind_tokens() { detail::pending_token = -1; }

namespace detail {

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
  // A token that carries a pending unwind is left alone until it resumes.
  const int which = detail::pending_token == 0 ? 1 : 0;
  SEXP token = marlune_unwind_tokens[which];
  detail::JumpPoint jump;
  if (setjmp(jump.buf)) {
    // R is unwinding; the preserved token carries it until it resumes.
    detail::pending_token = which;
    return err(HostError::unwound(token));
  }
  void* data = const_cast<void*>(static_cast<const void*>(&f));
  SEXP res = R_UnwindProtect(&detail::unwind_trampoline<Fn>, data, &detail::unwind_cleanup, &jump,
                             token);
  // The token holds on to `res` until its next use, which keeps a message
  // element safe until handle_result has raised it.
  return res;
}

// An R vector of `type` and length n, preserved and owned.
HostResult<RObject> alloc_vector(SEXPTYPE type, R_xlen_t n);
// The R condition of a failure: a list of class
// c("marlune_error_<kind>", "marlune_error", "error", "condition") with the
// message (UTF-8), a NULL call, the kind and, where known, the argument and
// the unit. The token of the protected call keeps it from the collector
// until handle_result raises it.
HostResult<SEXP> make_condition(const HostError& e);

}  // namespace marlune
