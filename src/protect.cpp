/*
 * Bridges R's object lifetimes and errors to C++. RObject holds one preserved R object and
 * releases it when destroyed or overwritten. alloc_vector creates such an object and
 * make_condition turns a HostError into an R condition; both make their R calls through
 * unwind_protect, so an R error there comes back as a failed result.
 */
#include "ovisk_utils/fp_contract.h"

#include "protect.h"

namespace marlune {

int detail::pending_token = -1;

// R calls this after a normal return too, with `jump` false; only a real unwind jumps back to the
// setjmp in unwind_protect.
void detail::unwind_cleanup(void* data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpPoint*>(data)->buf, 1);
}

// The source is left null, so its destructor releases nothing. Without the self-assignment check
// the object would be released and then lost.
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

// The object comes back no longer preserved, so the caller must protect it or hand it to R before
// anything allocates.
SEXP RObject::release() {
  SEXP x = x_;
  x_ = nullptr;
  if (x != nullptr) R_ReleaseObject(x);
  return x;
}

HostResult<RObject> alloc_vector(SEXPTYPE type, R_xlen_t n) {
  auto r = unwind_protect([type, n] {
    SEXP x = Rf_protect(Rf_allocVector(type, n));
    // Preserving allocates and may run the collector, so the vector stays protected until it is on
    // the preserve list.
    R_PreserveObject(x);
    Rf_unprotect(1);
    return x;
  });
  if (!r.ok()) return r.take_error();
  return RObject(*r);
}

namespace {

// The parts of a condition, as plain C data for the protected R calls.
struct ConditionParts {
  const char* message;
  int message_len;
  const char* kind;
  const char* kind_class;
  const char* argument;  // null when not known
  double unit;           // 0 when not known
};

SEXP build_condition(const ConditionParts& c) {
  // Must match the number of field() calls below: a known argument with unit 0 gives 3 + 1 + 0 =
  // 4.
  const int n = 3 + (c.argument != nullptr) + (c.unit > 0);
  SEXP cond = Rf_protect(Rf_allocVector(VECSXP, n));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, n));
  int i = 0;
  auto field = [&](const char* name, SEXP value) {
    // `value` arrives unprotected; storing it in the protected list comes first because Rf_mkChar
    // can allocate.
    SET_VECTOR_ELT(cond, i, value);
    SET_STRING_ELT(names, i, Rf_mkChar(name));
    ++i;
  };
  field("message", Rf_ScalarString(Rf_mkCharLenCE(c.message, c.message_len, CE_UTF8)));
  field("call", R_NilValue);
  field("kind", Rf_mkString(c.kind));
  if (c.argument != nullptr) field("argument", Rf_mkString(c.argument));
  if (c.unit > 0) {
    // A unit beyond R's integer range, such as 3000000000, is stored as a double.
    field("unit", c.unit <= 2147483647.0 ? Rf_ScalarInteger(static_cast<int>(c.unit))
                                         : Rf_ScalarReal(c.unit));
  }
  Rf_setAttrib(cond, R_NamesSymbol, names);
  SEXP cls = Rf_protect(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(cls, 0, Rf_mkChar(c.kind_class));
  SET_STRING_ELT(cls, 1, Rf_mkChar("marlune_error"));
  SET_STRING_ELT(cls, 2, Rf_mkChar("error"));
  SET_STRING_ELT(cls, 3, Rf_mkChar("condition"));
  Rf_setAttrib(cond, R_ClassSymbol, cls);
  Rf_unprotect(3);
  return cond;
}

}  // namespace

HostResult<SEXP> make_condition(const HostError& e) {
  // Both strings must outlive the protected call, since `parts` only points into them.
  const std::string text = e.to_string();
  const char* kind = condition_name(e.condition());
  const std::string kind_class = std::string("marlune_error_") + kind;
  const ConditionParts parts{text.data(),
                             static_cast<int>(text.size()),
                             kind,
                             kind_class.c_str(),
                             e.argument().empty() ? nullptr : e.argument().c_str(),
                             static_cast<double>(e.unit())};
  // Nothing in the protected call has a destructor: an R error there skips
  // only plain data.
  return unwind_protect([&parts] { return build_condition(parts); });
}

}  // namespace marlune
