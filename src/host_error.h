// The failure value of the host layer and the R object owner.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ovisk_pikset/error.h"
#include "ovisk_utils/error.h"
#include "ovisk_utils/result.h"
#include "r.h"

namespace marlune {

class HostError {
 public:
  enum class Kind { WrongType, NotSingleValue, Unwound, Message };

  static HostError wrong_type(std::string expected, std::string actual);
  static HostError not_single_value();
  static HostError unwound(SEXP token);
  static HostError message(std::string text);
  // Core errors become their display text, unchanged.
  HostError(const ovisk_utils::InputError& e) : HostError(message(e.to_string())) {}
  HostError(const ovisk_pikset::SamplingError& e) : HostError(message(e.to_string())) {}

  Kind kind() const { return kind_; }
  SEXP token() const { return token_; }
  std::string to_string() const;
  // The failure of argument `name`'s conversion, as the user sees it.
  HostError named(const char* name) const;

 private:
  HostError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string a_, b_;
  SEXP token_ = nullptr;
};

template <class T>
using HostResult = ovisk_utils::Result<T, HostError>;
using ovisk_utils::err;

// Owns an R object kept safe from R's collector (R_PreserveObject) until it
// is released to R as a routine's result, or dropped on a failure path.
class RObject {
 public:
  // `x` must already be preserved.
  explicit RObject(SEXP x) : x_(x) {}
  RObject(RObject&& o) noexcept : x_(o.x_) { o.x_ = nullptr; }
  RObject& operator=(RObject&& o) noexcept;
  RObject(const RObject&) = delete;
  RObject& operator=(const RObject&) = delete;
  ~RObject();

  SEXP get() const { return x_; }
  // Stops owning the object and hands it back unprotected: return it to R
  // before anything else allocates.
  SEXP release();

 private:
  SEXP x_;
};

using RealVector = std::span<const double>;
using IntegerVector = std::span<const std::int32_t>;

// A data matrix argument: its R object (for the dimensions) and its elements.
struct DataArg {
  SEXP object;
  RealVector values;
};

}  // namespace marlune
