#include "scripted_random.h"

#include <algorithm>
#include <cmath>

namespace testing_support {

std::vector<double> uniforms_for_integer(std::size_t k) {
  // 0.5 maps to the 32-bit word 0; 0.5 + (k + 0.5) / (2 (2^31 - 1)) maps to k.
  return {0.5, 0.5 + (static_cast<double>(k) + 0.5) / (2.0 * 2147483647.0)};
}

double StreamRandom::uniform() {
  ++used_;
  unsigned long long z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // 53 random bits, shifted off 0 so the value is strictly inside (0, 1).
  return (static_cast<double>(z >> 11) + 0.5) * (1.0 / 9007199254740992.0);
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
