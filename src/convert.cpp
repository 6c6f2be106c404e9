#include "ovisk_utils/fp_contract.h"

#include "convert.h"

#include <type_traits>

#include "protect.h"

namespace marlune {

namespace {

HostError wrong_type(SEXPTYPE expected, SEXP x) {
  return HostError::wrong_type(Rf_type2char(expected), Rf_type2char(TYPEOF(x)));
}

// The lead byte gives the length and the top bits of the code point, and each continuation byte
// adds six more. For C3 A9, len is 2 and cp goes from 0x03 to (0x03 << 6) | 0x29 = 0xE9.
bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, or a sequence cut off by the end of the text would read past n.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The elements of a double (REALSXP) or integer vector in memory. A compact
// vector (ALTREP: as.double(seq_len(n)), seq(0, 1, length.out = n), 1:n)
// has none until R expands it on this first request, which allocates and can
// raise an R error. The request is made under R's unwind protection, so such
// an error comes back as R's own unwind and jumps over no C++ frame; R keeps
// the expansion with the vector for the rest of the call.
template <class T>
HostResult<const T*> elements(SEXP x) {
  const T* data = nullptr;
  auto read = unwind_protect([x, &data] {
    if constexpr (std::is_same_v<T, double>) {
      data = REAL(x);
    } else {
      data = INTEGER(x);
    }
    return R_NilValue;
  });
  if (!read.ok()) return read.take_error();
  return data;
}

}  // namespace

HostResult<RealVector> to_real_vector(SEXP x) {
  if (!Rf_isReal(x)) return err(wrong_type(REALSXP, x));
  auto data = elements<double>(x);
  if (!data.ok()) return data.take_error();
  return RealVector(*data, static_cast<std::size_t>(Rf_xlength(x)));
}

HostResult<IntegerVector> to_integer_vector(SEXP x) {
  if (!Rf_isInteger(x)) return err(wrong_type(INTSXP, x));
  auto data = elements<std::int32_t>(x);
  if (!data.ok()) return data.take_error();
  return IntegerVector(*data, static_cast<std::size_t>(Rf_xlength(x)));
}

HostResult<double> to_real_scalar(SEXP x) {
  auto v = to_real_vector(x);
  if (!v.ok()) return v.take_error();
  // R_IsNA is true for NA but not for an ordinary NaN, so NaN passes on to the caller.
  if (v->size() != 1 || R_IsNA((*v)[0])) return err(HostError::not_single_value());
  return (*v)[0];
}

HostResult<std::int32_t> to_integer_scalar(SEXP x) {
  auto v = to_integer_vector(x);
  if (!v.ok()) return v.take_error();
  if (v->size() != 1 || (*v)[0] == R_NaInt) return err(HostError::not_single_value());
  return (*v)[0];
}

HostResult<std::string_view> to_text_scalar(SEXP x) {
  if (!Rf_isString(x)) return err(wrong_type(STRSXP, x));
  if (Rf_xlength(x) != 1) return err(HostError::not_single_value());
  // The element of a compact (ALTREP) string vector is made on request.
  auto got = unwind_protect([x] { return STRING_ELT(x, 0); });
  if (!got.ok()) return got.take_error();
  SEXP el = *got;
  if (el == R_NaString) return err(HostError::not_single_value());
  const char* s = R_CHAR(el);
  const std::size_t n = static_cast<std::size_t>(LENGTH(el));
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(s), n)) return std::string_view();
  return std::string_view(s, n);
}

HostResult<SEXP> to_function(SEXP x) {
  if (x != R_NilValue && !Rf_isFunction(x)) {
    return err(HostError::wrong_type("function", Rf_type2char(TYPEOF(x))));
  }
  return x;
}

}  // namespace marlune
