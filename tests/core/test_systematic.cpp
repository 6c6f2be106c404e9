#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovisk_pikset/systematic.h"
#include "design_fixtures.h"
#include "scripted_random.h"

using ovisk_pikset::systematic;
using ovisk_pikset::systematic_random_order;
using testing_support::options_for;
using testing_support::ScriptedRandom;
using testing_support::uniforms_for_integer;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

std::vector<double> concat(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

TEST(Systematic, StartPointDecidesUnitsAndCount) {
  // Cumulated intervals for (0.5, 0.5, 0.5, 0.5): [0, .5], [.5, 1], [1, 1.5],
  // [1.5, 2]. Start 0.3 hits the first, 1.3 the third. A start of 0.5 sits on
  // the shared end of the first two intervals: the first unit takes it, and
  // 1.5 is then the shared end of the third and fourth.
  // With (0.5, 0.5, 0.5) the sum 1.5 gives two units for an early start and
  // one for a late start. With (0, 1, 0.25, 0.75) the intervals are [0, 0],
  // [0, 1], [1, 1.25], [1.25, 2]: start 0.2 then hits 1.2, start 0.3 hits 1.3.
  struct Case {
    Vec p;
    double start;
    Ids want;
  } cases[] = {
      {{0.5, 0.5, 0.5, 0.5}, 0.3, {0, 2}},
      {{0.5, 0.5, 0.5, 0.5}, 0.5, {0, 2}},
      {{0.5, 0.5, 0.5, 0.5}, 0.7, {1, 3}},
      {{0.5, 0.5, 0.5}, 0.3, {0, 2}},
      {{0.5, 0.5, 0.5}, 0.7, {1}},
      {{0.0, 1.0, 0.25, 0.75}, 0.2, {1, 2}},
      {{0.0, 1.0, 0.25, 0.75}, 0.3, {1, 3}},
      {{}, 0.4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto o = options_for(c.p);
    ScriptedRandom r({c.start});
    auto s = systematic(r, o);
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    EXPECT_EQ(*s, c.want);
    // Exactly the start is drawn, even for an empty population.
    EXPECT_EQ(r.used(), 1u);
  }
}

TEST(Systematic, RandomOrderShufflesThenDrawsStart) {
  // Fisher-Yates on (0, 1, 2): position 2 swaps with 0 -> (2, 1, 0); position
  // 1 swaps with itself. Visiting 2, 1, 0 with p = (0.5, 0.5, 1) and start
  // 0.3: unit 2 covers [0, 1] (x -> 1.3), unit 1 covers [1, 1.5] (x -> 2.3),
  // unit 0 covers [1.5, 2] and is missed. The sample keeps visiting order.
  const Vec p{0.5, 0.5, 1.0};
  const auto o = options_for(p);
  ScriptedRandom r(concat({uniforms_for_integer(0), uniforms_for_integer(1), {0.3}}));
  auto s = systematic_random_order(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{2, 1}));
  EXPECT_EQ(r.used(), 5u);
  EXPECT_EQ(r.left(), 0u);

  // The same start in id order: unit 0 covers [0, 0.5], unit 2 covers [1, 2].
  ScriptedRandom in_order({0.3});
  EXPECT_EQ(*systematic(in_order, o), (Ids{0, 2}));
}

TEST(Systematic, RandomOrderWithoutShuffleDraws) {
  // Zero or one unit: nothing to shuffle, so only the start is drawn.
  for (const Vec& p : {Vec{}, Vec{1.0}}) {
    const auto o = options_for(p);
    ScriptedRandom r({0.6});
    auto s = systematic_random_order(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->size(), p.size());
    EXPECT_EQ(r.used(), 1u);
  }
}

TEST(Systematic, InvalidInputFailsBeforeAnyDraw) {
  struct Case {
    Vec p;
    double eps;
    const char* want;
  } cases[] = {
      {{0.5, 0.5}, 1.0, "invalid value: 1 cannot be 1"},
      {{0.5, 1.5}, 1e-12, "invalid range: 1.5 must be in the closed range [0, 1]"},
      // eps is checked before the probabilities.
      {{0.5, 1.5}, -1.0, "invalid range: -1 must be in the closed range [0, 1]"},
  };
  for (const auto& c : cases) {
    const auto o = options_for(c.p, c.eps);
    for (auto design : {systematic, systematic_random_order}) {
      ScriptedRandom r({0.5, 0.5, 0.5});
      auto s = design(r, o);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().to_string(), c.want);
      EXPECT_EQ(r.used(), 0u);
    }
  }
}
