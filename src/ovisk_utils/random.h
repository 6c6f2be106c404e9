// The random source of every design.
//
// Designs see randomness only through RandomSource. Every operation consumes
// a fixed number of uniforms in a fixed order, so the same uniform stream
// gives the same sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ovisk_utils {

class RandomSource {
 public:
  virtual ~RandomSource() = default;

  // One uniform number strictly between 0 and 1.
  virtual double uniform() = 0;
  // Marks one step of a long loop that draws nothing, so that a host can end
  // the run from there (by throwing its own exception). Draws nothing.
  virtual void tick() {}

  // Uniform integer in [0, n) from 64 random bits built of two uniforms per
  // attempt, rejecting values in the incomplete top zone. n must be >= 1.
  std::size_t integer_below(std::size_t n);
  // 64 random bits from two uniforms, the first giving the high 32 bits,
  // built as one attempt of integer_below builds them; no rejection.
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
};

// One attempt of integer_below(n) on the uniforms u1, u2 (high word first):
// the integer, or absent when the word falls in the rejected top zone.
// n must be >= 1.
std::optional<std::size_t> integer_from_uniforms(double u1, double u2, std::size_t n);

}  // namespace ovisk_utils
