#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/random.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

namespace {

// A uniform mapped to 32 signed bits: floor((u + u - 1) * (2^31 - 1)),
// clamped to the i32 range, NaN giving 0.
std::uint32_t bits_from_uniform(double u) {
  const double t = std::floor((u + u - 1.0) * 2147483647.0);
  std::int32_t v;
  if (std::isnan(t)) {
    v = 0;
  } else if (t <= -2147483648.0) {
    v = std::numeric_limits<std::int32_t>::min();
  } else if (t >= 2147483647.0) {
    v = std::numeric_limits<std::int32_t>::max();
  } else {
    v = static_cast<std::int32_t>(t);
  }
  return static_cast<std::uint32_t>(v);
}

// 64 bits: the first uniform gives the high 32, the second the low 32.
std::uint64_t word_from_uniforms(double u1, double u2) {
  return (static_cast<std::uint64_t>(bits_from_uniform(u1)) << 32) | bits_from_uniform(u2);
}

// A uniform k 2^-30 of the lattice mapped back to k, clamped to
// [0, 2^30 - 1], NaN giving 0. Exact for the lattice: R scales k by a
// double a few units in the last place above 2^-30, which the floor drops,
// and gives a value near 0 for k = 0.
std::uint64_t bits_from_lattice_uniform(double u) {
  const double t = std::floor(u * 1073741824.0);
  if (!(t > 0.0)) return 0;
  if (t >= 1073741823.0) return 1073741823;
  return static_cast<std::uint64_t>(t);
}

// 64 bits from three 30-bit uniforms: the first gives bits 63..34, the
// second bits 33..4 and the top 4 bits of the third bits 3..0.
std::uint64_t word_from_lattice_uniforms(double u1, double u2, double u3) {
  return (bits_from_lattice_uniform(u1) << 34) | (bits_from_lattice_uniform(u2) << 4) |
         (bits_from_lattice_uniform(u3) >> 26);
}

// v mod n, or absent when v falls in the incomplete top zone.
std::optional<std::size_t> integer_from_word(std::uint64_t v, std::size_t n) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t m = static_cast<std::uint64_t>(n);
  // The zone max - (max mod m) is at least max - m + 1, so only the top m
  // words need it worked out.
  if (v > max - m && v >= max - (max % m)) return std::nullopt;
  return static_cast<std::size_t>(v % m);
}

}  // namespace

std::optional<std::size_t> integer_from_uniforms(double u1, double u2, std::size_t n) {
  return integer_from_word(word_from_uniforms(u1, u2), n);
}

std::optional<std::size_t> integer_from_lattice_uniforms(double u1, double u2, double u3,
                                                         std::size_t n) {
  return integer_from_word(word_from_lattice_uniforms(u1, u2, u3), n);
}

void RandomSource::set_bits_per_uniform(int bits) {
  if (bits != 30 && bits != 32) panic("bits per uniform 30 or 32");
  lattice30_ = bits == 30;
}

std::size_t RandomSource::integer_below(std::size_t n) {
  if (n == 0) panic("integer_below called with n = 0");
  while (true) {
    const double u1 = uniform();
    const double u2 = uniform();
    if (lattice30_) {
      const double u3 = uniform();
      if (const std::optional<std::size_t> k = integer_from_lattice_uniforms(u1, u2, u3, n))
        return *k;
    } else if (const std::optional<std::size_t> k = integer_from_uniforms(u1, u2, n)) {
      return *k;
    }
  }
}

std::uint64_t RandomSource::bits64() {
  const double u1 = uniform();
  const double u2 = uniform();
  if (lattice30_) return word_from_lattice_uniforms(u1, u2, uniform());
  return word_from_uniforms(u1, u2);
}

std::optional<double> RandomSource::uniform_scaled(double s) {
  if (s == 0.0) return 0.0;
  if (!(s > 0.0)) return std::nullopt;
  return s * uniform();
}

std::optional<bool> RandomSource::bernoulli(double p) {
  if (!(p >= 0.0 && p <= 1.0)) return std::nullopt;
  if (p == 0.0) return false;
  if (p == 1.0) return true;
  return uniform() < p;
}

void RandomSource::shuffle(std::span<std::size_t> list) {
  for (std::size_t i = list.size(); i-- > 1;) {
    const std::size_t k = integer_below(i + 1);
    std::swap(list[i], list[k]);
  }
}

}  // namespace ovisk_utils
