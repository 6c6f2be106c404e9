// The random sources of the tests: chosen uniforms for exact tests of
// designs (ScriptedRandom, written with Script), and deterministic streams
// for property tests and golden tables (StreamRandom, XorShiftRandom,
// LatticeRandom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "ovisk_utils/random.h"

namespace testing_support {

class ScriptedRandom : public ovisk_utils::RandomSource {
 public:
  ScriptedRandom(std::initializer_list<double> values) : values_(values) {}
  explicit ScriptedRandom(std::vector<double> values) : values_(std::move(values)) {}

  double uniform() override {
    if (next_ >= values_.size()) throw std::runtime_error("scripted uniforms exhausted");
    return values_[next_++];
  }
  std::size_t used() const { return next_; }
  std::size_t left() const { return values_.size() - next_; }

 private:
  std::vector<double> values_;
  std::size_t next_ = 0;
};

// The pair of uniforms that makes integer_below(n) return k on the first
// attempt (for n below 2^32): the high word 0 and the low word k.
std::vector<double> uniforms_for_integer(std::size_t k);

// Uniforms in the order a design consumes them, written as the draws they
// feed: `Script().integer(2).uniform(0.5).values()`.
class Script {
 public:
  Script& integer(std::size_t k) {
    const auto u = uniforms_for_integer(k);
    values_.insert(values_.end(), u.begin(), u.end());
    return *this;
  }
  Script& uniform(double u) {
    values_.push_back(u);
    return *this;
  }
  std::vector<double> values() const { return values_; }

 private:
  std::vector<double> values_;
};

// The uniform of a 64-bit word: its top 53 bits, shifted off 0 so that the
// value is strictly inside (0, 1).
inline double open_uniform(std::uint64_t word) {
  return (static_cast<double>(word >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// A deterministic uniform stream made of a generator's 64-bit words, one
// word per uniform, counting the uniforms it gives. The streams of the tests
// differ only in their generator.
template <class Words>
class WordStream : public ovisk_utils::RandomSource {
 public:
  explicit WordStream(std::uint64_t seed) : words_(seed) {}
  // The generator's next word, for making inputs; it is no uniform and is
  // not counted.
  std::uint64_t next() { return words_.next(); }
  double uniform() override {
    ++used_;
    return open_uniform(words_.next());
  }
  std::size_t used() const { return used_; }

 private:
  Words words_;
  std::size_t used_ = 0;
};

// splitmix64.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// xorshift64*, its state spread from the seed.
class XorShift64Star {
 public:
  explicit XorShift64Star(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

 private:
  std::uint64_t state_;
};

// The stream of the property tests.
using StreamRandom = WordStream<SplitMix64>;

// The stream of the golden-sample tables (golden_stream.h): a generator of
// their own, so that no change to the property tests' stream moves a pinned
// table.
using XorShiftRandom = WordStream<XorShift64Star>;

// A deterministic stream on the lattice k 2^-30 of R's Knuth-TAOCP
// generators, as R gives it: k scaled by R's constant (a few units in the
// last place above 2^-30) and k = 0 moved off 0. The source says its
// uniforms carry 30 bits. A share `top` of the uniforms is the top lattice
// point, so that three of them in a row make the all-ones word that every
// integer draw rejects.
class LatticeRandom : public ovisk_utils::RandomSource {
 public:
  explicit LatticeRandom(unsigned long long seed, double top = 0.0)
      : stream_(seed), top_(top) {
    set_bits_per_uniform(30);
  }
  double uniform() override;
  std::size_t used() const { return stream_.used(); }

  // The uniform R gives for the lattice point k.
  static double of(unsigned long k);

 private:
  StreamRandom stream_;
  double top_;
};

}  // namespace testing_support
