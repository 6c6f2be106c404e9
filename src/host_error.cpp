#include "ovisk_utils/fp_contract.h"

#include "host_error.h"

namespace marlune {

HostError HostError::wrong_type(std::string expected, std::string actual) {
  HostError e(Kind::WrongType);
  e.a_ = std::move(expected);
  e.b_ = std::move(actual);
  return e;
}

HostError HostError::not_single_value() { return HostError(Kind::NotSingleValue); }

HostError HostError::unwound(SEXP token) {
  HostError e(Kind::Unwound);
  e.token_ = token;
  return e;
}

HostError HostError::message(std::string text) {
  HostError e(Kind::Message);
  e.a_ = std::move(text);
  return e;
}

std::string HostError::to_string() const {
  switch (kind_) {
    case Kind::WrongType:
      return "Must be " + a_ + ", not " + b_;
    case Kind::NotSingleValue:
      return "Must be length 1 of non-missing value";
    case Kind::Unwound:
      return "Aborted due to some error";
    case Kind::Message:
      return a_;
  }
  return a_;
}

HostError HostError::named(const char* name) const {
  const std::string arg = std::string("Argument `") + name + "`";
  switch (kind_) {
    case Kind::WrongType:
      return message(arg + " must be " + a_ + ", not " + b_);
    case Kind::NotSingleValue:
      // The doubled "be" is kept: users' scripts match this text.
      return message(arg + " must be be length 1 of non-missing value");
    default:
      return *this;
  }
}

}  // namespace marlune
