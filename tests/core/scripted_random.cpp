#include "scripted_random.h"

#include <algorithm>
#include <cmath>

namespace testing_support {

std::vector<double> uniforms_for_integer(std::size_t k) {
  // 0.5 maps to the 32-bit word 0; 0.5 + (k + 0.5) / (2 (2^31 - 1)) maps to k.
  return {0.5, 0.5 + (static_cast<double>(k) + 0.5) / (2.0 * 2147483647.0)};
}

double LatticeRandom::of(unsigned long k) {
  // R's scale, 9.31322574615479e-10, and its value for k = 0, half of
  // 1 / (2^32 - 1).
  if (k == 0) return 0.5 * 2.328306437080797e-10;
  return static_cast<double>(k) * 9.31322574615479e-10;
}

double LatticeRandom::uniform() {
  const double u = stream_.uniform();
  const unsigned long top = (1UL << 30) - 1;
  if (u < top_) return of(top);
  const double k = std::floor((u - top_) / (1.0 - top_) * 1073741824.0);
  return of(std::min(top, static_cast<unsigned long>(k)));
}

}  // namespace testing_support
