// What the golden-sample tables share: a fixed stream of uniforms owned by
// the tests (xorshift64*), so that a table depends on no other test helper,
// the hashes that fold a sample into one number, and a table cell (sample
// hash, sample size, uniforms drawn).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// FNV-1a fed 64-bit words a byte at a time, low byte first (a double by its
// bits).
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::uint64_t v) {
    for (int b = 0; b < 8; ++b) {
      h ^= (v >> (8 * b)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  void add(double x) { add(std::bit_cast<std::uint64_t>(x)); }
};

// FNV-1a over the sample ids, 8 bytes each.
inline std::uint64_t fnv_bytes(const std::vector<std::size_t>& ids) {
  Fnv f;
  for (const std::size_t id : ids) f.add(std::uint64_t{id});
  return f.h;
}

// The word-wide variant: each id enters whole, in one step. The
// small-probability table was pinned with it.
inline std::uint64_t fnv_words(const std::vector<std::size_t>& ids) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::size_t id : ids) {
    h ^= id;
    h *= 0x100000001b3ULL;
  }
  return h;
}

struct Golden {
  std::uint64_t hash;
  std::size_t size;
  std::size_t uniforms;
};

inline bool operator==(const Golden& a, const Golden& b) {
  return a.hash == b.hash && a.size == b.size && a.uniforms == b.uniforms;
}

}  // namespace testing_support
