// What the golden-sample tables share: their fixed stream of uniforms
// (XorShiftRandom, with the other random sources of the tests in
// scripted_random.h), the hashes that fold a sample into one number, and a
// table cell (sample hash, sample size, uniforms drawn).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scripted_random.h"

namespace testing_support {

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
