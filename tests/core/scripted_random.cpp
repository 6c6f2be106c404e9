#include "scripted_random.h"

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

}  // namespace testing_support
