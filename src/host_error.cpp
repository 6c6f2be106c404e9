/*
 * Builds the failure values that travel from the checks and designs to the guarded layer. Core
 * errors are turned into a condition plus finished text, while conversion failures keep their
 * parts so that named() can still word them around the argument. The about_ methods and named()
 * return changed copies and leave the original as it was, so their result must be used.
 */
#include "ovisk_utils/fp_contract.h"

#include "host_error.h"

namespace marlune {

// These strings end up in the class names that R handlers catch, so changing one breaks such
// handlers.
const char* condition_name(Condition c) {
  switch (c) {
    case Condition::WrongType: return "wrong_type";
    case Condition::NotSingleValue: return "not_single_value";
    case Condition::InvalidRange: return "invalid_range";
    case Condition::InvalidValue: return "invalid_value";
    case Condition::NotInteger: return "not_integer";
    case Condition::InvalidSize: return "invalid_size";
    case Condition::NotFinite: return "not_finite";
    case Condition::Empty: return "empty";
    case Condition::NotUnique: return "not_unique";
    case Condition::Missing: return "missing";
    case Condition::UnknownUnit: return "unknown_unit";
    case Condition::BucketSize: return "bucket_size";
    case Condition::MaxIterations: return "max_iterations";
    case Condition::Overflow: return "overflow";
    case Condition::Memory: return "memory";
    case Condition::Internal: return "internal";
  }
  return "internal";  // not reached: every condition is named above
}

namespace {

// Kinds that differ only in number type share a condition, since the text from to_string() already
// carries the values.
Condition input_condition(ovisk_utils::InputError::Kind k) {
  using K = ovisk_utils::InputError::Kind;
  switch (k) {
    case K::InvalidRangeF64:
    case K::InvalidRangeUsize:
      return Condition::InvalidRange;
    case K::InvalidValueF64:
    case K::InvalidValueUsize:
      return Condition::InvalidValue;
    case K::NotInteger:
      return Condition::NotInteger;
    case K::InvalidSize:
      return Condition::InvalidSize;
    case K::IsEmpty:
      return Condition::Empty;
    case K::NotUnique:
      return Condition::NotUnique;
    case K::IsNone:
    case K::Missing:
      return Condition::Missing;
  }
  return Condition::Internal;  // not reached
}

}  // namespace

HostError::HostError(const ovisk_utils::InputError& e)
    : HostError(message(input_condition(e.kind()), e.to_string())) {
  // Core units count from 0 and unit_ from 1, so core unit 0 becomes 1 and stays distinct from 0,
  // which means not known.
  if (e.unit()) unit_ = *e.unit() + 1;
}

HostError::HostError(const ovisk_utils::IndicesError& e)
    : HostError(message(Condition::UnknownUnit, e.to_string())) {}

// Every kind other than GhostIndex is labelled BucketSize, so a kind added to NodeError needs its
// own case here.
HostError::HostError(const ovisk_utils::NodeError& e)
    : HostError(message(e.kind() == ovisk_utils::NodeError::Kind::GhostIndex
                            ? Condition::UnknownUnit
                            : Condition::BucketSize,
                        e.to_string())) {}

namespace {

// A design's error: a wrapped error is taken as it is, with its condition
// and unit; what remains is a rejective design out of attempts.
HostError from_sampling(const ovisk_pikset::SamplingError& e) {
  if (const auto* input = e.input()) return HostError(*input);
  if (const auto* indices = e.indices()) return HostError(*indices);
  if (const auto* node = e.node()) return HostError(*node);
  return HostError::message(Condition::MaxIterations, e.to_string());
}

}  // namespace

// The wrapped type is known only at run time, so from_sampling picks the matching constructor and
// its finished result is taken over here.
HostError::HostError(const ovisk_pikset::SamplingError& e) : HostError(from_sampling(e)) {}

HostError HostError::wrong_type(std::string expected, std::string actual) {
  // The two type names stay apart in a_ and b_ until named() or to_string() joins them.
  HostError e(Kind::WrongType, Condition::WrongType);
  e.a_ = std::move(expected);
  e.b_ = std::move(actual);
  return e;
}

HostError HostError::not_single_value() {
  return HostError(Kind::NotSingleValue, Condition::NotSingleValue);
}

// The condition is a filler: encode() tests for Kind::Unwound first and passes the token on
// without building a condition.
HostError HostError::unwound(SEXP token) {
  HostError e(Kind::Unwound, Condition::Internal);
  e.token_ = token;
  return e;
}

HostError HostError::message(Condition condition, std::string text) {
  HostError e(Kind::Message, condition);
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

// wrong_type("double", "integer").named("r_eps") reads "Argument `r_eps` must be double, not
// integer". The result is of kind Message, so naming it again takes the default branch and does
// not prefix the text twice.
HostError HostError::named(const char* name) const {
  const std::string arg = std::string("Argument `") + name + "`";
  switch (kind_) {
    case Kind::WrongType:
      return message(condition_, arg + " must be " + a_ + ", not " + b_).about_argument(name);
    case Kind::NotSingleValue:
      // The doubled "be" is kept: users' scripts match this text.
      return message(condition_, arg + " must be be length 1 of non-missing value")
          .about_argument(name);
    default:
      return about_argument(name);
  }
}

HostError HostError::about_argument(const char* name) const {
  HostError e = *this;
  // The first name wins: an error already tagged "r_prob" keeps that tag when an outer caller adds
  // another.
  if (e.argument_.empty()) e.argument_ = name;
  return e;
}

// Replaces any unit already set, unlike about_argument, and stores the number as given, so the
// caller must pass it counted from 1.
HostError HostError::about_unit(std::size_t unit) const {
  HostError e = *this;
  e.unit_ = unit;
  return e;
}

}  // namespace marlune
