// What the golden-sample tables share: a fixed stream of uniforms owned by
// the tests (xorshift64*), so that a table depends on no other test helper,
// and a table cell (sample hash, sample size, uniforms drawn).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovisk_utils/random.h"

namespace testing_support {

class XorShiftRandom : public ovisk_utils::RandomSource {
 public:
  explicit XorShiftRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  double uniform() override {
    ++used_;
    return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }
  std::size_t used() const { return used_; }

 private:
  std::uint64_t state_;
  std::size_t used_ = 0;
};

struct Golden {
  std::uint64_t hash;
  std::size_t size;
  std::size_t uniforms;
};

inline bool operator==(const Golden& a, const Golden& b) {
  return a.hash == b.hash && a.size == b.size && a.uniforms == b.uniforms;
}

}  // namespace testing_support
