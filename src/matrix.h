// Data matrix arguments: R numeric matrices viewed in place.
#pragma once

#include <cstddef>

#include "host_error.h"
#include "ovisk_utils/matrix.h"

namespace marlune {

// The first element of the `dim` attribute.
HostResult<std::size_t> get_nrow(SEXP x);
// A read-only view of the elements with `nrow` rows; nothing is copied.
ovisk_utils::MatrixView to_matrix(RealVector values, std::size_t nrow);
// Both steps for one data argument.
HostResult<ovisk_utils::MatrixView> read_data(const DataArg& arg);

}  // namespace marlune
