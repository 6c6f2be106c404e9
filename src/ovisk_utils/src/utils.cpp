/*
 * Converts counts to doubles exactly, since the range check leaves only values a double holds
 * without rounding.
 */
#include "utils.h"

#include <cstdint>
#include <string>

#include "result.h"

namespace ovisk_utils {

double count_to_float(std::size_t count) {
  if (static_cast<std::uint64_t>(count) >= (std::uint64_t{1} << 32))
    panic("usize (" + std::to_string(count) + ") too large to be converted to f64");
  return static_cast<double>(count);
}

}  // namespace ovisk_utils
