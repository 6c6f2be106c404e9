// Error values of the numerical foundations and their display texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

// Shortest decimal text that reads back to the same double, positional,
// without exponent and without a trailing ".0"; NaN, inf and -inf spelled so.
std::string format_f64(double value);

class InputError {
 public:
  enum class Kind {
    InvalidRangeF64,
    InvalidRangeUsize,
    InvalidValueF64,
    InvalidValueUsize,
    NotInteger,
    InvalidSize,
    IsEmpty,
    IsNone,
    NotUnique,
    Missing,
  };

  static InputError invalid_range_f64(double value, double low, double high);
  static InputError invalid_range_usize(std::size_t value, std::size_t low, std::size_t high);
  static InputError invalid_value_f64(double value, double forbidden);
  static InputError invalid_value_usize(std::size_t value, std::size_t forbidden);
  static InputError not_integer(double value);
  static InputError invalid_size(std::size_t found, std::size_t required);
  static InputError is_empty();
  static InputError is_none();
  static InputError not_unique();
  static InputError missing(std::string what);

  Kind kind() const { return kind_; }
  double f64(int i) const { return f_[i]; }
  std::size_t usize(int i) const { return u_[i]; }
  // The unit (0-based id) the error is about, where the check knows it; the
  // text does not show it.
  std::optional<std::size_t> unit() const { return unit_; }
  InputError about_unit(std::size_t id) const {
    InputError e = *this;
    e.unit_ = id;
    return e;
  }

  std::string to_string() const;
  std::string debug() const;

 private:
  explicit InputError(Kind k) : kind_(k) {}
  Kind kind_;
  double f_[3] = {0, 0, 0};
  std::size_t u_[3] = {0, 0, 0};
  std::string text_;
  std::optional<std::size_t> unit_;
};

class IndicesError {
 public:
  enum class Kind { GhostIndex, OutOfBoundsK };
  static IndicesError ghost_index(std::size_t id) { return IndicesError(Kind::GhostIndex, id); }
  static IndicesError out_of_bounds_k(std::size_t k) { return IndicesError(Kind::OutOfBoundsK, k); }

  Kind kind() const { return kind_; }
  std::size_t value() const { return value_; }
  std::string to_string() const;
  std::string debug() const;

 private:
  IndicesError(Kind k, std::size_t v) : kind_(k), value_(v) {}
  Kind kind_;
  std::size_t value_;
};

class NodeError {
 public:
  enum class Kind { GhostIndex, InvalidBucketSize };
  static NodeError ghost_index(std::size_t id) { return NodeError(Kind::GhostIndex, id); }
  static NodeError invalid_bucket_size() { return NodeError(Kind::InvalidBucketSize, 0); }

  Kind kind() const { return kind_; }
  std::size_t value() const { return value_; }
  std::string to_string() const;
  std::string debug() const;

 private:
  NodeError(Kind k, std::size_t v) : kind_(k), value_(v) {}
  Kind kind_;
  std::size_t value_;
};

}  // namespace ovisk_utils
