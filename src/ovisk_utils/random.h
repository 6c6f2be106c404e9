// The random source of every design.
//
// Designs see randomness only through RandomSource. Every operation consumes
// a fixed number of uniforms in a fixed order, so the same uniform stream
// gives the same sample.
//
// Integer draws are made of 64-bit words. A uniform of a generator with 32
// or more bits gives 32 of them (floor((u + u - 1) (2^31 - 1))), so a word
// takes two uniforms. A generator whose uniforms lie on the lattice k 2^-30
// (R's Knuth-TAOCP and Knuth-TAOCP-2002) has only 30 bits in each: the low
// bits of that 32-bit map are then fixed by the high ones (a draw below 4
// never gives 1 or 2), so such a source says so (set_bits_per_uniform(30))
// and a word takes three uniforms, k1, k2, k3 in that order, as
// k1 2^34 + k2 2^4 + (the top 4 bits of k3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ovisk_utils/ticker.h"

namespace ovisk_utils {

class RandomSource : public Ticker {
 public:
  virtual ~RandomSource() = default;

  // One uniform number strictly between 0 and 1.
  virtual double uniform() = 0;
  // As many uniforms as `out` has places, in order: the same numbers as that
  // many calls of uniform(). A source may give them faster in one call.
  virtual void uniforms(std::span<double> out) {
    for (double& u : out) u = uniform();
  }
  // tick() (from Ticker) marks one step of a long loop that draws nothing,
  // so that a host can end the run from there. It draws nothing.

  // The random bits of one uniform: 32 (the default, for generators of 32
  // bits or more) or 30 (uniforms on the lattice k 2^-30). Set before the
  // first draw; any other value is an invariant failure.
  void set_bits_per_uniform(int bits);
  int bits_per_uniform() const { return lattice30_ ? 30 : 32; }
  // The uniforms of one 64-bit word: 2, or 3 with 30 bits per uniform.
  std::size_t uniforms_per_word() const { return lattice30_ ? 3 : 2; }

  // Uniform integer in [0, n) from one 64-bit word per attempt (two
  // uniforms, or three with 30 bits per uniform), rejecting words in the
  // incomplete top zone. n must be >= 1.
  std::size_t integer_below(std::size_t n);
  // One 64-bit word, built as one attempt of integer_below builds it (the
  // first uniform giving the high bits); no rejection.
  std::uint64_t bits64();
  // s * u for s > 0; exactly 0 (no draw) for s = 0; absent for s < 0 or NaN.
  std::optional<double> uniform_scaled(double s);
  // Absent outside [0, 1]; no draw for p = 0 or p = 1; otherwise u < p.
  std::optional<bool> bernoulli(double p);
  // Fisher-Yates from the back.
  void shuffle(std::span<std::size_t> list);

  // The progress of the run, kept by the design's container for a host that
  // reports it: the number of units of the population and of those still
  // undecided. Keeping and reading them draws nothing.
  void track_units(std::size_t population, std::size_t undecided) {
    population_ = population;
    undecided_ = undecided;
  }
  void track_undecided(std::size_t undecided) { undecided_ = undecided; }
  // The fraction of the population decided so far, in [0, 1]; 0 before a
  // container has tracked any units.
  double fraction_decided() const {
    if (population_ == 0 || undecided_ >= population_) return 0.0;
    return 1.0 - static_cast<double>(undecided_) / static_cast<double>(population_);
  }

 private:
  std::size_t population_ = 0;
  std::size_t undecided_ = 0;
  bool lattice30_ = false;
};

// One attempt of integer_below(n) on the uniforms u1, u2 (high word first):
// the integer, or absent when the word falls in the rejected top zone.
// n must be >= 1.
std::optional<std::size_t> integer_from_uniforms(double u1, double u2, std::size_t n);
// The same attempt for a source of 30 bits per uniform, on its three
// uniforms u1, u2, u3 (high bits first).
std::optional<std::size_t> integer_from_lattice_uniforms(double u1, double u2, double u3,
                                                         std::size_t n);

}  // namespace ovisk_utils
