#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scripted_random.h"

using testing_support::LatticeRandom;
using testing_support::ScriptedRandom;
using testing_support::StreamRandom;
using testing_support::uniforms_for_integer;

TEST(RandomSource, IntegerBelowUsesTwoUniformsPerAttempt) {
  ScriptedRandom one({0.3, 0.9});
  EXPECT_EQ(one.integer_below(1), 0u);
  EXPECT_EQ(one.used(), 2u);

  auto u = uniforms_for_integer(6);
  ScriptedRandom r(u);
  EXPECT_EQ(r.integer_below(10), 6u);
  EXPECT_EQ(r.used(), 2u);
}

TEST(RandomSource, IntegerBelowCombinesHighAndLowWords) {
  // u1 near 1 gives the high word 2^31 - 2 (0x7FFFFFFE), u2 = 0.5 gives 0:
  // v = 0x7FFFFFFE00000000, and v mod 3 follows from that exact value.
  const double u1 = 1.0 - 1e-10;
  ScriptedRandom r({u1, 0.5});
  const unsigned long long v = 0x7FFFFFFEULL << 32;
  EXPECT_EQ(r.integer_below(3), v % 3);
  // u near 0 gives -2^31 + 1, i.e. the word 0x80000001.
  ScriptedRandom s({0.5, 1e-12});
  EXPECT_EQ(s.integer_below(1ULL << 33), 0x80000001ULL);
}

TEST(RandomSource, IntegerBelowRejectsTheTopZone) {
  // n = 2^63 + 1: zone = 2^64 - 1 - ((2^64 - 1) mod n) = 2^63 + 1; the word
  // 0xFFFFFFFF... (both halves -1) lies above it and is redrawn.
  const std::size_t n = (1ULL << 63) + 1;
  const double minus_one = (0.5 - 0.5 / 2147483647.0);  // maps to -1
  ScriptedRandom r({minus_one, minus_one, 0.5, 0.5 + 7.5 / (2.0 * 2147483647.0)});
  EXPECT_EQ(r.integer_below(n), 7u);
  EXPECT_EQ(r.used(), 4u);
}

TEST(RandomSource, BernoulliAndScaledConsumeOnlyWhenNeeded) {
  ScriptedRandom r({0.2, 0.4, 0.5});
  EXPECT_EQ(r.bernoulli(0.0), false);
  EXPECT_EQ(r.bernoulli(1.0), true);
  EXPECT_EQ(r.used(), 0u);
  EXPECT_EQ(r.bernoulli(0.3), true);  // 0.2 < 0.3
  EXPECT_EQ(r.used(), 1u);
  EXPECT_FALSE(r.bernoulli(1.5).has_value());
  EXPECT_FALSE(r.bernoulli(-0.1).has_value());
  EXPECT_EQ(r.uniform_scaled(0.0), 0.0);
  EXPECT_FALSE(r.uniform_scaled(-1.0).has_value());
  EXPECT_EQ(r.used(), 1u);
  EXPECT_EQ(r.uniform_scaled(2.0), 0.8);
  EXPECT_EQ(r.used(), 2u);
}

TEST(RandomSource, ShuffleDrawsFromTheBack) {
  std::vector<std::size_t> one = {7};
  ScriptedRandom none({});
  none.shuffle(one);
  EXPECT_EQ(none.used(), 0u);

  // Three entries: k = integer_below(3) = 0 swaps positions 2 and 0, then
  // k = integer_below(2) = 1 leaves positions 1 and 1.
  std::vector<double> u = uniforms_for_integer(0);
  auto second = uniforms_for_integer(1);
  u.insert(u.end(), second.begin(), second.end());
  ScriptedRandom r(u);
  std::vector<std::size_t> list = {0, 1, 2};
  r.shuffle(list);
  EXPECT_EQ(list, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(r.used(), 4u);
}

// A source of 30 bits per uniform builds each 64-bit word from three
// uniforms k1, k2, k3 of the lattice k 2^-30 as k1 2^34 + k2 2^4 + (k3 >> 26),
// then rejects and reduces as the 32-bit path does.
TEST(RandomSource, LatticeWordTakesThreeUniforms) {
  const auto of = LatticeRandom::of;
  // k1 = 3, k2 = 5, k3 = 9 * 2^26 + 12345 (the low 26 bits are dropped):
  // v = 3 * 2^34 + 5 * 16 + 9 = 51539607641.
  const std::uint64_t v = 51539607641ULL;
  const std::vector<double> u = {of(3), of(5), of((9UL << 26) + 12345)};
  {
    ScriptedRandom r(u);
    r.set_bits_per_uniform(30);
    EXPECT_EQ(r.bits_per_uniform(), 30);
    EXPECT_EQ(r.uniforms_per_word(), 3u);
    EXPECT_EQ(r.integer_below(1ULL << 40), v);
    EXPECT_EQ(r.used(), 3u);
  }
  for (std::size_t n : {1ULL, 4ULL, 10ULL, 1000003ULL}) {
    ScriptedRandom r(u);
    r.set_bits_per_uniform(30);
    EXPECT_EQ(r.integer_below(n), v % n) << n;
    EXPECT_EQ(r.used(), 3u);
    EXPECT_EQ(ovisk_utils::integer_from_lattice_uniforms(u[0], u[1], u[2], n), v % n);
  }
  ScriptedRandom w(u);
  w.set_bits_per_uniform(30);
  EXPECT_EQ(w.bits64(), v);
  EXPECT_EQ(w.used(), 3u);
  // R's value for k = 0 gives 0; the top point 2^30 - 1 and anything at or
  // above 1 give 2^30 - 1; NaN gives 0.
  ScriptedRandom edges({of(0), of((1UL << 30) - 1), 1.0, std::nan(""), of(1), of(1UL << 26)});
  edges.set_bits_per_uniform(30);
  EXPECT_EQ(edges.bits64(), (((1ULL << 30) - 1) << 4) | 15u);
  EXPECT_EQ(edges.bits64(), (1ULL << 4) | 1u);
}

TEST(RandomSource, LatticeWordRejectsTheTopZone) {
  // The top point three times makes the all-ones word, above every zone
  // but n = 1's: redrawn from three more uniforms.
  const auto of = LatticeRandom::of;
  const double top = of((1UL << 30) - 1);
  ScriptedRandom r({top, top, top, of(0), of(0), of(7UL << 26)});
  r.set_bits_per_uniform(30);
  EXPECT_EQ(r.integer_below(10), 7u);
  EXPECT_EQ(r.used(), 6u);
  // A shuffle of three entries: two integer draws of three uniforms each.
  ScriptedRandom s({of(0), of(0), of(0), of(0), of(0), of(1UL << 26)});
  s.set_bits_per_uniform(30);
  std::vector<std::size_t> list = {0, 1, 2};
  s.shuffle(list);
  EXPECT_EQ(list, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(s.used(), 6u);
}

// Regression: on the lattice k 2^-30 the 32-bit words fix their two low
// bits by the high ones, so a draw below 4 gave only 0 and 3. With 30 bits
// per uniform every residue comes up in its share; the default source
// keeps the 32-bit words, uniform for uniform.
TEST(RandomSource, LatticeDrawsReachEveryResidue) {
  const int draws = 8000;
  for (std::size_t n : {2ULL, 3ULL, 4ULL, 6ULL, 8ULL}) {
    LatticeRandom sound(17 + n);
    LatticeRandom coarse(17 + n);
    coarse.set_bits_per_uniform(32);
    std::vector<int> count(n, 0), coarse_count(n, 0);
    for (int i = 0; i < draws; ++i) {
      ++count[sound.integer_below(n)];
      ++coarse_count[coarse.integer_below(n)];
    }
    EXPECT_EQ(sound.used(), 3u * draws);
    EXPECT_EQ(coarse.used(), 2u * draws);
    // Each share within 5 binomial standard deviations.
    const double expected = static_cast<double>(draws) / static_cast<double>(n);
    const double sd = std::sqrt(expected * (1.0 - 1.0 / static_cast<double>(n)));
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_NEAR(count[k], expected, 5.0 * sd) << "n " << n << ", residue " << k;
    if (n == 4) {
      EXPECT_EQ(coarse_count[1] + coarse_count[2], 0);
    }
  }
  // The default 32 bits: two uniforms per word, the word of the 32-bit map.
  StreamRandom a(5), b(5);
  EXPECT_EQ(a.bits_per_uniform(), 32);
  for (int i = 0; i < 100; ++i) {
    const double u1 = b.uniform();
    const double u2 = b.uniform();
    EXPECT_EQ(a.integer_below(1000003), ovisk_utils::integer_from_uniforms(u1, u2, 1000003));
  }
  EXPECT_EQ(a.used(), 200u);
}
