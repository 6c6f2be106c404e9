/*
 * Offers two independent helpers: a range-checked count conversion and a Linux request for large
 * pages behind a buffer.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/utils.h"

#include <cstdint>
#include <string>

#include "ovisk_utils/result.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ovisk_utils {

double count_to_float(std::size_t count) {
  if (static_cast<std::uint64_t>(count) >= (std::uint64_t{1} << 32))
    panic("usize (" + std::to_string(count) + ") too large to be converted to f64");
  return static_cast<double>(count);
}

void prefer_large_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole large pages inside the range can be given.
  constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end rounds down: a buffer spanning 1 to 7 MiB yields 2 to 6 MiB.
  const std::uintptr_t from = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t to = (begin + bytes) & ~(kLarge - 1);
  // Without a whole large page inside, the unsigned difference could wrap, hence the test.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace ovisk_utils
