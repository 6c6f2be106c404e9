// Inclusion and selection probabilities proportional to size.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovisk_utils/error.h"

namespace ovisk_utils {

// Inclusion probabilities proportional to `values`, capped at 1, summing to n
// when n is reachable. One pass for the sum and one for the update per round.
Result<std::vector<double>, InputError> pips_from_slice(std::span<const double> values,
                                                        std::size_t n);
// The same, written into `out` (of the length of `values`), so a caller that
// owns the result storage avoids a second copy.
Status<InputError> pips_from_slice_into(std::span<const double> values, std::size_t n,
                                        std::span<double> out);
// Selection probabilities proportional to `values`, summing to 1.
Result<std::vector<double>, InputError> pps_from_slice(std::span<const double> values);

}  // namespace ovisk_utils
