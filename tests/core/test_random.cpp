#include <gtest/gtest.h>

#include <vector>

#include "scripted_random.h"

using testing_support::ScriptedRandom;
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
