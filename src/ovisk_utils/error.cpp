/*
 * Builds the error values that the sampling code returns and turns them into text. A maker such as
 * invalid_size stores a kind and its operands in fixed slots, and to_string and debug later switch
 * on that kind and read the same slots back, so makers and readers must agree on slot order.
 * to_string gives a sentence and debug a constructor-like form, and both write floating-point
 * operands through format_f64. panic stands apart: it throws instead of returning an error value.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/error.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ovisk_utils {

// Never returns, so callers may end a non-void function or a failed branch with it. As it throws,
// the stack unwinds and destructors run.
void panic(std::string message) { throw Panic(std::move(message)); }

// The shortest decimal digits that read back to `value` (the first
// precision at which printf's correctly rounded %e reads back), written out
// in positional form: "0.001", "1234.5", "100000000000000000000000" for
// 1e23. Positional digits of their own (to_chars' fixed form) would be
// "99999999999999991611392" there: it picks the shortest text, not the
// shortest digits, and the two part ways from 2^53 on.
std::string format_f64(double value) {
  // NaN and the infinities leave here because the digit parsing below needs a mantissa and an
  // exponent.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // "-d.ddd...e-xxx": 17 significant digits at most.
  char buf[40];
  // Precision k prints k + 1 significant digits. 1234.5 fails at precisions 0 to 3 and stops at 4
  // with "1.2345e+03". Seventeen digits identify any finite double, so buf holds a usable text
  // even when the last pass is reached.
  for (int precision = 0; precision <= 16; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  const char* p = buf;
  std::string out;
  // The sign is copied before the digits are looked at, so negative zero comes out as "-0".
  if (*p == '-') out += *p++;
  std::string digits;
  // Keeping digits alone also drops the decimal separator, which printf takes from the locale.
  for (; *p != 'e' && *p != 'E' && *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  const int exponent = *p == '\0' ? 0 : std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return out + "0";
  // value = 0.d1d2d3... * 10^(exponent + 1)
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  // 0.001 prints as "1e-03": exponent -3 gives point -2, hence two zeros between "0." and the
  // digit.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    // A whole number gets no decimal point: 12 has digits "12" and point 2, so no zeros are added,
    // while 1e23 has point 24 and gets 23.
    out += digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    // 1234.5 has digits "12345" and point 4, which splits them into "1234" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

std::string usize_text(std::size_t v) { return std::to_string(v); }

std::string range_text(const std::string& a, const std::string& b, const std::string& c) {
  return "invalid range: " + a + " must be in the closed range [" + b + ", " + c + "]";
}

std::string value_text(const std::string& a, const std::string& b) {
  return "invalid value: " + a + " cannot be " + b;
}

}  // namespace

// Doubles go to f_ and sizes to u_, in the order value, low, high. Swapping two slots would still
// compile but garble both texts.
InputError InputError::invalid_range_f64(double value, double low, double high) {
  InputError e(Kind::InvalidRangeF64);
  e.f_[0] = value;
  e.f_[1] = low;
  e.f_[2] = high;
  return e;
}

InputError InputError::invalid_range_usize(std::size_t value, std::size_t low, std::size_t high) {
  InputError e(Kind::InvalidRangeUsize);
  e.u_[0] = value;
  e.u_[1] = low;
  e.u_[2] = high;
  return e;
}

InputError InputError::invalid_value_f64(double value, double forbidden) {
  InputError e(Kind::InvalidValueF64);
  e.f_[0] = value;
  e.f_[1] = forbidden;
  return e;
}

InputError InputError::invalid_value_usize(std::size_t value, std::size_t forbidden) {
  InputError e(Kind::InvalidValueUsize);
  e.u_[0] = value;
  e.u_[1] = forbidden;
  return e;
}

InputError InputError::not_integer(double value) {
  InputError e(Kind::NotInteger);
  e.f_[0] = value;
  return e;
}

InputError InputError::invalid_size(std::size_t found, std::size_t required) {
  InputError e(Kind::InvalidSize);
  e.u_[0] = found;
  e.u_[1] = required;
  return e;
}

InputError InputError::is_empty() { return InputError(Kind::IsEmpty); }
InputError InputError::is_none() { return InputError(Kind::IsNone); }
InputError InputError::not_unique() { return InputError(Kind::NotUnique); }

InputError InputError::missing(std::string what) {
  InputError e(Kind::Missing);
  e.text_ = std::move(what);
  return e;
}

// invalid_range_usize(5, 0, 3) reads "invalid range: 5 must be in the closed range [0, 3]". A new
// kind needs a case both here and in debug, or its text ends in a panic.
std::string InputError::to_string() const {
  switch (kind_) {
    case Kind::InvalidRangeF64:
      return range_text(format_f64(f_[0]), format_f64(f_[1]), format_f64(f_[2]));
    case Kind::InvalidRangeUsize:
      return range_text(usize_text(u_[0]), usize_text(u_[1]), usize_text(u_[2]));
    case Kind::InvalidValueF64:
      return value_text(format_f64(f_[0]), format_f64(f_[1]));
    case Kind::InvalidValueUsize:
      return value_text(usize_text(u_[0]), usize_text(u_[1]));
    case Kind::NotInteger:
      return "value " + format_f64(f_[0]) + " must be integer";
    case Kind::InvalidSize:
      return "invalid size: " + usize_text(u_[0]) + " must be " + usize_text(u_[1]);
    case Kind::IsEmpty:
      return "slice is empty";
    case Kind::IsNone:
      return "option is none";
    case Kind::NotUnique:
      return "slice contains duplicate elements";
    case Kind::Missing:
      return "missing input " + text_;
  }
  panic("unknown input error kind");
}

// Keeps the operands in the makers' argument order: invalid_size(3, 4) gives "InvalidSize(3, 4)".
std::string InputError::debug() const {
  auto f = [](double v) { return format_f64(v); };
  auto u = [](std::size_t v) { return usize_text(v); };
  switch (kind_) {
    case Kind::InvalidRangeF64:
      return "InvalidRangeF64(" + f(f_[0]) + ", " + f(f_[1]) + ", " + f(f_[2]) + ")";
    case Kind::InvalidRangeUsize:
      return "InvalidRangeUsize(" + u(u_[0]) + ", " + u(u_[1]) + ", " + u(u_[2]) + ")";
    case Kind::InvalidValueF64:
      return "InvalidValueF64(" + f(f_[0]) + ", " + f(f_[1]) + ")";
    case Kind::InvalidValueUsize:
      return "InvalidValueUsize(" + u(u_[0]) + ", " + u(u_[1]) + ")";
    case Kind::NotInteger:
      return "NotInteger(" + f(f_[0]) + ")";
    case Kind::InvalidSize:
      return "InvalidSize(" + u(u_[0]) + ", " + u(u_[1]) + ")";
    case Kind::IsEmpty:
      return "IsEmpty";
    case Kind::IsNone:
      return "IsNone";
    case Kind::NotUnique:
      return "NotUnique";
    case Kind::Missing:
      return "Missing(\"" + text_ + "\")";
  }
  panic("unknown input error kind");
}

// Any kind other than GhostIndex takes the out-of-bounds text, so a further kind would need its
// own branch here and in debug.
std::string IndicesError::to_string() const {
  if (kind_ == Kind::GhostIndex) return "cannot access non-existing index " + usize_text(value_);
  return "cannot access out-of-bounds k-index " + usize_text(value_);
}

std::string IndicesError::debug() const {
  return std::string(kind_ == Kind::GhostIndex ? "GhostIndex(" : "OutOfBoundsK(") +
         usize_text(value_) + ")";
}

// The ghost text equals that of IndicesError, so the message alone does not tell which type raised
// it. The bucket size text carries no number.
std::string NodeError::to_string() const {
  if (kind_ == Kind::GhostIndex) return "cannot access non-existing index " + usize_text(value_);
  return "invalid bucket size";
}

std::string NodeError::debug() const {
  if (kind_ == Kind::GhostIndex) return "GhostIndex(" + usize_text(value_) + ")";
  return "InvalidBucketSize";
}

}  // namespace ovisk_utils
