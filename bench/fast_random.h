// The random source of the C++ benchmarks: xoshiro256+ seeded by splitmix64,
// fast and good enough for timings, counting the uniforms it gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovisk_utils/random.h"

namespace bench {

class FastRandom : public ovisk_utils::RandomSource {
 public:
  explicit FastRandom(std::uint64_t seed) {
    for (auto& s : s_) {
      std::uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      s = z ^ (z >> 31);
    }
  }
  double uniform() override {
    ++used;
    const std::uint64_t result = s_[0] + s_[3];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = (s_[3] << 45) | (s_[3] >> 19);
    return (static_cast<double>(result >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  std::size_t used = 0;

 private:
  std::uint64_t s_[4];
};

}  // namespace bench
