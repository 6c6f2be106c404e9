// The failure value of the host layer and the R object owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ovisk_pikset/error.h"
#include "ovisk_utils/error.h"
#include "ovisk_utils/result.h"
#include "r.h"

namespace marlune {

// What a failure is about, as R sees it: the kind names the condition class
// "marlune_error_<kind>" (condition_name()), besides "marlune_error".
enum class Condition {
  WrongType,       // an argument of the wrong R type
  NotSingleValue,  // a scalar argument that is not one non-missing value
  InvalidRange,    // a value outside its closed range
  InvalidValue,    // a value that is forbidden (NaN, an eps of 1, a zero)
  NotInteger,      // a value that must be whole
  InvalidSize,     // a length, a row count or a size that does not fit
  NotFinite,       // data that must be finite
  Empty,           // an empty list where one is needed
  NotUnique,       // duplicated units
  Missing,         // an input that is not there
  UnknownUnit,     // a unit id that is not in the set or the tree
  BucketSize,      // a k-d tree bucket size of 0
  MaxIterations,   // a rejective design that used up its attempts
  Overflow,        // a count too large for an R integer
  Memory,          // an allocation that failed
  Internal,        // a broken invariant ("panic happened")
};
const char* condition_name(Condition c);

class HostError {
 public:
  enum class Kind { WrongType, NotSingleValue, Unwound, Message };

  static HostError wrong_type(std::string expected, std::string actual);
  static HostError not_single_value();
  static HostError unwound(SEXP token);
  static HostError message(Condition condition, std::string text);
  // Core errors become their display text, unchanged, and their condition;
  // an input error that knows its unit passes it on.
  HostError(const ovisk_utils::InputError& e);
  HostError(const ovisk_utils::IndicesError& e);
  HostError(const ovisk_utils::NodeError& e);
  HostError(const ovisk_pikset::SamplingError& e);

  Kind kind() const { return kind_; }
  SEXP token() const { return token_; }
  std::string to_string() const;
  // The failure of argument `name`'s conversion, as the user sees it.
  HostError named(const char* name) const;

  Condition condition() const { return condition_; }
  // The argument (routine argument name, "r_prob") and the unit (1-based,
  // 0 when not known) the failure is about; neither shows in the text.
  const std::string& argument() const { return argument_; }
  std::size_t unit() const { return unit_; }
  HostError about_argument(const char* name) const;
  HostError about_unit(std::size_t unit) const;

 private:
  HostError(Kind k, Condition c) : kind_(k), condition_(c) {}
  Kind kind_;
  Condition condition_;
  std::string a_, b_;
  SEXP token_ = nullptr;
  std::string argument_;
  std::size_t unit_ = 0;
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
