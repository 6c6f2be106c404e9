// A random source that hands out chosen uniforms, for exact tests of designs.
#pragma once

#include <cstddef>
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

// A deterministic uniform stream (splitmix64), for property tests.
class StreamRandom : public ovisk_utils::RandomSource {
 public:
  explicit StreamRandom(unsigned long long seed) : state_(seed) {}
  double uniform() override;
  std::size_t used() const { return used_; }

 private:
  unsigned long long state_;
  std::size_t used_ = 0;
};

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
