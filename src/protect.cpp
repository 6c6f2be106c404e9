#include "ovisk_utils/fp_contract.h"

#include "protect.h"

namespace marlune {

int detail::pending_token = -1;

void detail::unwind_cleanup(void* data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpPoint*>(data)->buf, 1);
}

RObject& RObject::operator=(RObject&& o) noexcept {
  if (this != &o) {
    if (x_ != nullptr) R_ReleaseObject(x_);
    x_ = o.x_;
    o.x_ = nullptr;
  }
  return *this;
}

RObject::~RObject() {
  if (x_ != nullptr) R_ReleaseObject(x_);
}

SEXP RObject::release() {
  SEXP x = x_;
  x_ = nullptr;
  if (x != nullptr) R_ReleaseObject(x);
  return x;
}

HostResult<RObject> alloc_vector(SEXPTYPE type, R_xlen_t n) {
  auto r = unwind_protect([type, n] {
    SEXP x = Rf_protect(Rf_allocVector(type, n));
    R_PreserveObject(x);
    Rf_unprotect(1);
    return x;
  });
  if (!r.ok()) return r.take_error();
  return RObject(*r);
}

HostResult<SEXP> make_message(const std::string& text) {
  const char* data = text.data();
  const int len = static_cast<int>(text.size());
  return unwind_protect([data, len] { return Rf_mkCharLenCE(data, len, CE_UTF8); });
}

}  // namespace marlune
