// Small numeric conversions shared by the core.
#pragma once

#include <cstddef>

namespace ovisk_utils {

// A count as a double; counts of 2^32 or more are an invariant failure.
double count_to_float(std::size_t count);

}  // namespace ovisk_utils
