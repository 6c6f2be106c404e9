// Conversion of R arguments into typed values. Each conversion looks at its
// own argument only; failures are named by the guarded layer.
#pragma once

#include <cstdint>
#include <string_view>

#include "host_error.h"

namespace marlune {

HostResult<RealVector> to_real_vector(SEXP x);
HostResult<IntegerVector> to_integer_vector(SEXP x);
HostResult<double> to_real_scalar(SEXP x);
HostResult<std::int32_t> to_integer_scalar(SEXP x);
// The UTF-8 bytes of a single string; invalid UTF-8 reads as "".
HostResult<std::string_view> to_text_scalar(SEXP x);
// An R function or NULL, unchanged.
HostResult<SEXP> to_function(SEXP x);

}  // namespace marlune
