#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ovisk_pikset/systematic.h"
#include "ovisk_pikset/unequal.h"
#include "design_fixtures.h"
#include "scripted_random.h"

using ovisk_pikset::brewer;
using ovisk_pikset::conditional_poisson;
using ovisk_pikset::pareto;
using ovisk_pikset::poisson;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::sampford;
using ovisk_utils::InputError;
using testing_support::expect_inclusion_frequencies;
using testing_support::options_for;
using testing_support::ScriptedRandom;
using testing_support::StreamRandom;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

// A design reduced to "sample or error text", so that designs with different
// error types can share a table.
using Design = std::function<std::string(ovisk_utils::RandomSource&, const SampleOptions&, Ids&)>;

template <class F>
Design as_design(F f) {
  return [f](ovisk_utils::RandomSource& r, const SampleOptions& o, Ids& out) -> std::string {
    auto s = f(r, o);
    if (!s.ok()) return s.error().to_string();
    out = *s;
    return "";
  };
}

struct NamedDesign {
  const char* name;
  Design run;
};

const std::vector<NamedDesign>& fixed_size_designs() {
  static const std::vector<NamedDesign> designs = {
      {"brewer", as_design(brewer)},
      {"pareto", as_design(pareto)},
      {"sampford", as_design(sampford)},
  };
  return designs;
}

}  // namespace

// ---------------------------------------------------------------- Poisson

TEST(Poisson, DrawsOnlyForUndecidedUnits) {
  // Units at exactly 0 or 1 consume nothing; unit 2 is in when u < 0.5.
  const Vec p{0.0, 1.0, 0.5};
  const auto o = options_for(p);
  struct Case {
    double u;
    Ids want;
  } cases[] = {{0.4, {1, 2}}, {0.5, {1}}, {0.6, {1}}};
  for (const auto& c : cases) {
    ScriptedRandom r({c.u, 0.1});
    auto s = poisson(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.want) << c.u;
    EXPECT_EQ(r.used(), 1u);
  }
}

TEST(Poisson, IdsAscendingOneUniformPerUnit) {
  const Vec p{0.3, 0.9, 0.5, 0.2};
  const auto o = options_for(p);
  ScriptedRandom r({0.1, 0.95, 0.4, 0.1});
  auto s = poisson(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{0, 2, 3}));
  EXPECT_EQ(r.used(), 4u);
}

// ---------------------------------------------------- Conditional Poisson

TEST(ConditionalPoisson, InvalidSizesAndEmptySample) {
  const Vec five{0.5, 0.5, 0.5, 0.5, 0.5};
  const Vec none{};
  struct Case {
    const Vec* p;
    std::size_t n;
    const char* want;  // "" for the empty sample
  } cases[] = {
      {&five, 0, ""},
      {&none, 0, "invalid value: 0 cannot be 0"},
      {&none, 3, "invalid value: 0 cannot be 0"},
      {&five, 5, "invalid range: 5 must be in the closed range [0, 4]"},
      {&five, 9, "invalid range: 9 must be in the closed range [0, 4]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const auto o = options_for(*c.p);
    ScriptedRandom r({0.5, 0.5, 0.5, 0.5, 0.5});
    auto s = conditional_poisson(r, o, c.n);
    if (std::string(c.want).empty()) {
      ASSERT_TRUE(s.ok());
      EXPECT_TRUE(s->empty());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().to_string(), c.want);
    }
    EXPECT_EQ(r.used(), 0u);
  }
}

TEST(ConditionalPoisson, RetriesWholeAttemptsUntilSizeMatches) {
  // Unit 2 at 1 is in every attempt and draws nothing; each attempt draws
  // for units 0 and 1. Attempt 1 takes both (3 units), attempt 2 only unit 1.
  const Vec p{0.5, 0.5, 1.0};
  const auto o = options_for(p, 1e-12, 3);
  ScriptedRandom r({0.1, 0.2, 0.7, 0.3, 0.9, 0.9});
  auto s = conditional_poisson(r, o, 2);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{1, 2}));
  EXPECT_EQ(r.used(), 4u);
}

TEST(ConditionalPoisson, GivesUpAfterMaxIterations) {
  // One attempt with all three units in; the limit of 1 ends the design.
  const Vec p{0.5, 0.5, 0.5};
  const auto o = options_for(p, 1e-12, 1);
  ScriptedRandom r({0.1, 0.1, 0.1, 0.9, 0.1, 0.9});
  auto s = conditional_poisson(r, o, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().to_string(), "max iterations (1) reached");
  EXPECT_EQ(r.used(), 3u);
}

// Guards against a run of 2^31 - 1 attempts that draw nothing and cannot be
// interrupted: probabilities all 0 or 1 give the same sample every time.
TEST(ConditionalPoisson, DecidedPopulationGivesUpAfterOneAttempt) {
  const Vec p{1.0, 1.0, 0.0, 1.0};
  const auto o = options_for(p, 1e-12, 2147483647);
  ScriptedRandom r({});
  auto s = conditional_poisson(r, o, 2);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().to_string(), "max iterations (2147483647) reached");
  EXPECT_EQ(*conditional_poisson(r, o, 3), (Ids{0, 1, 3}));
  EXPECT_EQ(r.used(), 0u);
}

// Regression: attempts that could never give n units ran to the limit:
// units outside [0, 1] within a wide eps draw nothing and are never in, and
// more units at 1 than n, or too few units that can be in, fail every time.
TEST(ConditionalPoisson, ImpossibleSizesGiveUpWithoutDrawing) {
  struct Case {
    Vec p;
    double eps;
    std::size_t n;
  } cases[] = {
      {{1.5, -0.5, 1.2, 1.0}, 0.999, 2},  // only unit 3 can be in
      {{1.5, -0.5, 1.2, 0.0}, 0.999, 1},  // no unit can be in
      {{1.0, 1.0, 1.0, 0.5}, 1e-12, 2},   // three units at 1
      {{0.5, 0.0, 0.0, 0.0}, 1e-12, 2},   // one unit can be in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const auto o = options_for(c.p, c.eps, 2147483647);
    ScriptedRandom r({});
    auto s = conditional_poisson(r, o, c.n);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "max iterations (2147483647) reached");
    EXPECT_EQ(r.used(), 0u);
  }
  // With a wide eps the one possible sample is still found.
  const Vec p{1.5, -0.5, 1.0, 1.0};
  const auto o = options_for(p, 0.999, 2147483647);
  ScriptedRandom r({});
  EXPECT_EQ(*conditional_poisson(r, o, 2), (Ids{2, 3}));
}

// ------------------------------------------- Sample size of fixed designs

TEST(FixedSize, SumMustBeIntegerWithinEps) {
  const Vec p17{0.5, 0.5, 0.7};
  const Vec p25{0.5, 0.5, 0.5, 0.5, 0.5};
  const Vec past_two{0.5, 0.5, 0.5, 0.5 + 1e-15};
  struct Case {
    const Vec* p;
    double eps;
    const char* want;
  } cases[] = {
      {&p17, 1e-12, "value 1.7 must be integer"},
      {&p25, 1e-12, "value 2.5 must be integer"},
      {&past_two, 0.0, "value 2.000000000000001 must be integer"},
      {&p17, 1.0, "invalid value: 1 cannot be 1"},
  };
  for (const auto& c : cases) {
    const auto o = options_for(*c.p, c.eps);
    for (const auto& d : fixed_size_designs()) {
      SCOPED_TRACE(std::string(d.name) + " " + c.want);
      ScriptedRandom r({0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
      Ids out;
      EXPECT_EQ(d.run(r, o, out), c.want);
      EXPECT_EQ(r.used(), 0u);
    }
  }
}

TEST(FixedSize, ExactSumAcceptedWithZeroEps) {
  // 0.5 + 0.5 + 0.5 + 0.5 is exactly 2 in floating point.
  const Vec p{0.5, 0.5, 0.5, 0.5};
  const auto o = options_for(p, 0.0);
  for (const auto& d : fixed_size_designs()) {
    SCOPED_TRACE(d.name);
    StreamRandom r(7);
    Ids out;
    EXPECT_EQ(d.run(r, o, out), "");
    EXPECT_EQ(out.size(), 2u);
  }
}

TEST(FixedSize, HalfSumRoundsAwayFromZero) {
  // With eps = 0.5 the sum 2.5 is accepted and rounds to 3 (not to even 2).
  // Pareto shows the size directly: no unit is below eps, so all ranks are finite.
  const Vec p{0.5, 0.5, 0.5, 0.5, 0.5};
  const auto o = options_for(p, 0.5);
  ScriptedRandom r({0.1, 0.2, 0.3, 0.4, 0.45});
  auto s = pareto(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{0, 1, 2}));
}

// ---------------------------------------------------------------- Brewer

TEST(Brewer, TwoDrawsWorkedByHand) {
  // Equal: p = 2/3 each, n = 2. First draw (G = 2, S = 2): every weight is
  // (4/3 * 2/3) / (2 - 4/3) = 4/3, normalised 1/3 each, cumulated 1/3, 2/3, 1.
  // Second draw (G = 1, S = 4/3): the two left get (2/3 * 2/3) / (2/3) = 2/3,
  // normalised 1/2 each; the drawn unit's weight is 0 in the walk.
  const double t = 2.0 / 3.0;
  const Vec equal{t, t, t};
  // Unequal: p = (0.2, 0.8, 0.5, 0.5), n = 2. First draw (S = 2, G = 2):
  //   w = 0.36/1.6, 0.96/0.4, 0.75/1, 0.75/1 = 0.225, 2.4, 0.75, 0.75; total 4.125;
  //   cumulated 0.054545.., 0.636363.., 0.818181.., 1.
  // After drawing unit 2 (S = 1.5, G = 1):
  //   w = 0.26/1.3, 0.56/0.7, -, 0.5/1 = 0.2, 0.8, 0, 0.5; total 1.5;
  //   cumulated 0.1333.., 0.6666.., 0.6666.., 1.
  // After drawing unit 0 (S = 1.8): w = -, 0.8/1, 0.65/1.3, 0.65/1.3 = 0, 0.8,
  //   0.5, 0.5; cumulated 0, 0.444.., 0.722.., 1.
  // After drawing unit 1 (S = 1.2): w = 0.2/1, -, 0.35/0.7, 0.35/0.7 = 0.2, 0,
  //   0.5, 0.5; cumulated 0.1666.., 0.1666.., 0.5833.., 1.
  const Vec unequal{0.2, 0.8, 0.5, 0.5};
  struct Case {
    const Vec* p;
    double u1, u2;
    Ids want;
  } cases[] = {
      {&equal, 0.5, 0.6, {1, 2}},  // first unit 1; walk 0.5, 0.5, 1 -> unit 2
      {&equal, 0.5, 0.4, {0, 1}},  // first unit 1; 0.5 >= 0.4 at unit 0
      {&equal, 0.2, 0.4, {0, 1}},  // first unit 0; walk 0, 0.5 -> unit 1
      {&equal, 0.9, 0.7, {1, 2}},  // first unit 2; walk 0.5, 1 -> unit 1
      {&equal, 0.9, 0.3, {0, 2}},  // first unit 2; unit 0
      {&unequal, 0.7, 0.1, {0, 2}},
      {&unequal, 0.7, 0.5, {1, 2}},
      {&unequal, 0.7, 0.9, {2, 3}},
      {&unequal, 0.05, 0.3, {0, 1}},  // just below the first unit's 0.0545 share
      {&unequal, 0.05, 0.9, {0, 3}},
      {&unequal, 0.06, 0.1, {0, 1}},  // just above it: unit 1 first
      {&unequal, 0.06, 0.5, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.p == &equal ? "equal " : "unequal ") << c.u1 << " "
                                    << c.u2);
    const auto o = options_for(*c.p);
    ScriptedRandom r({c.u1, c.u2, 0.5});
    auto s = brewer(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(r.used(), 2u);
  }
}

TEST(Brewer, UnitAtOneTakesNoDraw) {
  // Unit 0 is in without a draw; one draw (S = 1, G = 1) between units 1 and
  // 2 with weights (0.5 * 0.5) / 0.5 = 0.5 each.
  const Vec p{1.0, 0.5, 0.5, 0.0};
  const auto o = options_for(p);
  struct Case {
    double u;
    Ids want;
  } cases[] = {{0.2, {0, 1}}, {0.7, {0, 2}}};
  for (const auto& c : cases) {
    ScriptedRandom r({c.u, 0.5});
    auto s = brewer(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(r.used(), 1u);
  }
  const Vec decided{0.0, 1.0, 1.0};
  const auto od = options_for(decided);
  ScriptedRandom r({0.5});
  EXPECT_EQ(*brewer(r, od), (Ids{1, 2}));
  EXPECT_EQ(r.used(), 0u);
}

// Guards against the panic "drawn unit to be undecided" when eps decides
// every unit while draws are still due.
TEST(Brewer, WideEpsDecidingEveryUnitEndsWithoutDraw) {
  struct Case {
    Vec p;
    double eps;
    Ids want;
  } cases[] = {
      {{0.5, 0.5}, 0.5, {}},               // both at or below eps: rejected
      {{0.25, 0.25, 0.25, 0.25}, 0.3, {}}, // sum 1, nothing left to draw from
      {{0.75, 0.5, 0.25, 0.5}, 0.5, {0}},  // one unit in, two draws due
  };
  for (const auto& c : cases) {
    const auto o = options_for(c.p, c.eps);
    ScriptedRandom r({0.5, 0.5});
    auto s = brewer(r, o);
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(r.used(), 0u);
  }
  // Once the last undecided unit is drawn the remaining draw is dropped.
  const Vec one_undecided{0.5, 0.3, 0.3, 0.3, 0.3, 0.3};
  const auto o = options_for(one_undecided, 0.3);
  ScriptedRandom r({0.5, 0.5});
  auto s = brewer(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{0}));
  EXPECT_EQ(r.used(), 1u);
}

// ---------------------------------------------------------------- Pareto

TEST(Pareto, OrdersByRankingValue) {
  // q = u (1 - p) / (p (1 - u)); +inf below eps or for u above 1 - eps.
  struct Case {
    const char* what;
    Vec p;
    Vec u;
    Ids want;
  } cases[] = {
      // q = inf, 0, 1.5, 0.25: the unit at 1 first, unit 0 never.
      {"zero and one", {0.0, 1.0, 0.5, 0.5}, {0.3, 0.4, 0.6, 0.2}, {1, 3}},
      // q = 1.5, 1, 0.25, 2.33..: increasing q, here decreasing ids.
      {"by rank", {0.5, 0.5, 0.5, 0.5}, {0.6, 0.5, 0.2, 0.7}, {2, 1}},
      // q = 1 for all: stable order keeps ids ascending.
      {"ties", {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 1}},
      // The unit at 1 with a uniform above 1 - eps ranks +inf: q = 3/7, inf, 1.5.
      {"one, late uniform", {0.5, 1.0, 0.5}, {0.3, 1.0 - 1e-13, 0.6}, {0, 2}},
      // Only a uniform strictly above 1 - eps ranks +inf: at exactly 1 - eps
      // unit 2 ranks about 1e12, ahead of units 1 and 3. q = 1, inf, 1e12, inf.
      {"uniform at 1 - eps", {0.5, 0.5, 0.5, 0.5}, {0.5, 1.0 - 1e-13, 1.0 - 1e-12, 1.0 - 1e-13},
       {0, 2}},
      // q for p = (0.25, 0.75, 0.5, 0.5), u all 0.5: 3, 1/3, 1, 1.
      {"unequal", {0.25, 0.75, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto o = options_for(c.p);
    Vec script = c.u;
    script.push_back(0.5);
    ScriptedRandom r(script);
    auto s = pareto(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(r.used(), c.p.size());
  }
}

TEST(Pareto, UnitsBelowEpsRankLast) {
  // With eps = 0.6 every unit is below eps: all ranks are +inf, so the
  // sample is the first n ids. Uniforms are drawn all the same.
  const Vec p{0.5, 0.5, 0.5, 0.5};
  const auto o = options_for(p, 0.6);
  ScriptedRandom r({0.9, 0.1, 0.2, 0.3});
  auto s = pareto(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{0, 1}));
  EXPECT_EQ(r.used(), 4u);
}

TEST(FixedUniforms, ParetoAndPoissonUseThemAndDrawNothing) {
  // The Pareto cases above, with their uniforms fixed in the options instead
  // of scripted: the same samples, and an empty script is never read.
  struct Case {
    Vec p;
    Vec u;
    Ids pareto;
    Ids poisson;
  } cases[] = {
      {{0.0, 1.0, 0.5, 0.5}, {0.3, 0.4, 0.6, 0.2}, {1, 3}, {1, 3}},
      {{0.5, 0.5, 0.5, 0.5}, {0.6, 0.5, 0.2, 0.7}, {2, 1}, {2}},
      {{0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 1}, {}},
      {{0.25, 0.75, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {1, 2}, {1}},
      // A unit at 1 is in whatever its uniform; one at 0 never.
      {{1.0, 0.0, 0.5, 0.5}, {0.99, 0.01, 0.3, 0.9}, {0, 2}, {0, 2}},
  };
  for (const auto& c : cases) {
    auto o = options_for(c.p);
    o.random_values = std::span<const double>(c.u);
    ScriptedRandom r({});
    auto s = pareto(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.pareto);
    auto t = poisson(r, o);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, c.poisson);
    EXPECT_EQ(r.used(), 0u);
  }
}

TEST(FixedUniforms, OnePerUnit) {
  const Vec p{0.5, 0.5};
  const Vec u{0.5, 0.5, 0.5};
  auto o = options_for(p);
  o.random_values = std::span<const double>(u);
  ScriptedRandom r({0.5, 0.5});
  auto s = pareto(r, o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().to_string(), "invalid size: 3 must be 2");
  auto t = poisson(r, o);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().to_string(), "invalid size: 3 must be 2");
  EXPECT_EQ(r.used(), 0u);
}

// -------------------------------------------------------------- Sampford

TEST(Sampford, SizeOneWalksCumulatedProbabilities) {
  // Cumulated p: 0.25, 0.5, 1.
  const Vec p{0.25, 0.25, 0.5};
  const auto o = options_for(p);
  struct Case {
    double u;
    std::size_t want;
  } cases[] = {{0.1, 0}, {0.25, 0}, {0.5, 1}, {0.6, 2}};
  for (const auto& c : cases) {
    ScriptedRandom r({c.u, 0.5, 0.5});
    auto s = sampford(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, (Ids{c.want})) << c.u;
    EXPECT_EQ(r.used(), 1u);
  }
}

TEST(Sampford, EmptySampleDrawsNothing) {
  const Vec p{0.0, 0.0};
  const auto o = options_for(p);
  ScriptedRandom r({0.5});
  auto s = sampford(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->empty());
  EXPECT_EQ(r.used(), 0u);
}

TEST(Sampford, AcceptsWhenDrawnUnitIsNew) {
  // p = 0.5 each, n = 2, r = 0.25 each (cumulated 0.25, 0.5, 0.75, 1).
  // Poisson draws 0.2, 0.7, 0.8, 0.9 give t = {0}; u = 0.6 draws unit 2,
  // above every unit of t.
  const Vec p{0.5, 0.5, 0.5, 0.5};
  const auto o = options_for(p);
  ScriptedRandom r({0.2, 0.7, 0.8, 0.9, 0.6, 0.5});
  auto s = sampford(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{0, 2}));
  EXPECT_EQ(r.used(), 5u);
}

TEST(Sampford, RejectsAndRetries) {
  // Attempt 1: t = {0, 1}, wrong size, no extra uniform (4 drawn).
  // Attempt 2: t = {1}, u = 0.4 draws unit 1 again: rejected (5 drawn).
  // Attempt 3: t = {3}, u = 0.1 draws unit 0: sample {0, 3}, sorted (5 drawn).
  const Vec p{0.5, 0.5, 0.5, 0.5};
  const Vec script{0.2, 0.3, 0.8, 0.9, 0.7, 0.3, 0.8, 0.9, 0.4, 0.7, 0.8, 0.9, 0.1, 0.1};
  {
    const auto o = options_for(p, 1e-12, 3);
    ScriptedRandom r(script);
    auto s = sampford(r, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, (Ids{0, 3}));
    EXPECT_EQ(r.used(), 14u);
  }
  {
    const auto o = options_for(p, 1e-12, 2);
    ScriptedRandom r(script);
    auto s = sampford(r, o);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "max iterations (2) reached");
    EXPECT_EQ(r.used(), 9u);
  }
}

TEST(Sampford, ExtraUnitDrawnProportionalToProbability) {
  // p = (0.2, 0.8, 0.5, 0.5): r = p / 2 cumulates to 0.1, 0.5, 0.75, 1, so
  // u = 0.15 draws unit 1 (cumulated p itself would give unit 0).
  // Poisson draws 0.5, 0.9, 0.6, 0.1 give t = {3}.
  const Vec p{0.2, 0.8, 0.5, 0.5};
  const auto o = options_for(p);
  ScriptedRandom r({0.5, 0.9, 0.6, 0.1, 0.15});
  auto s = sampford(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{1, 3}));
  EXPECT_EQ(r.used(), 5u);
}

TEST(Sampford, DecidedPopulationNeedsNoAttempt) {
  // Regression: with every probability at 0 or 1 (within eps) and n >= 2,
  // each Poisson draw holds all n units at one, never n - 1, so the rejective
  // loop could never accept and the run failed with "max iterations".
  struct Case {
    Vec p;
    double eps;
    Ids want;
  } cases[] = {
      {{1.0, 0.0, 1.0, 0.0}, 1e-12, {0, 2}},
      {{1.0, 1.0, 1.0}, 0.0, {0, 1, 2}},
      {{0.995, 0.004, 1.0, 0.001}, 0.01, {0, 2}},
  };
  for (const auto& c : cases) {
    const auto o = options_for(c.p, c.eps, 1);
    ScriptedRandom r({0.5, 0.5, 0.5, 0.5, 0.5});
    auto s = sampford(r, o);
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(r.used(), 0u);
  }
}

TEST(Sampford, PartlyDecidedPopulationStillDraws) {
  // Unit 0 at 1 is in every Poisson draw; t = {0} needs both 0.5 units out.
  // r = (0.5, 0.25, 0.25): u = 0.6 draws unit 1.
  const Vec p{1.0, 0.5, 0.5};
  const auto o = options_for(p);
  ScriptedRandom r({0.7, 0.8, 0.6});
  auto s = sampford(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{0, 1}));
  EXPECT_EQ(r.used(), 3u);
}

// ------------------------------------------------------------ Statistics

TEST(UnequalDesigns, InclusionFrequenciesMatchProbabilities) {
  const Vec p{0.1, 0.2, 0.3, 0.4, 0.45, 0.55};
  const auto o = options_for(p);
  constexpr std::size_t kReplicates = 20000;
  struct Case {
    const char* name;
    Design run;
    bool fixed_size;
    bool check_frequencies;
  } cases[] = {
      {"poisson", as_design(poisson), false, true},
      {"systematic", as_design(ovisk_pikset::systematic), true, true},
      {"systematic_random_order", as_design(ovisk_pikset::systematic_random_order), true, true},
      {"brewer", as_design(brewer), true, true},
      {"sampford", as_design(sampford), true, true},
      // Pareto's inclusion probabilities only approximate p.
      {"pareto", as_design(pareto), true, false},
  };
  unsigned long long seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRandom r(seed++);
    std::vector<std::size_t> hits(p.size(), 0);
    for (std::size_t k = 0; k < kReplicates; ++k) {
      Ids s;
      ASSERT_EQ(c.run(r, o, s), "");
      Ids sorted = s;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
      if (c.fixed_size) {
        ASSERT_EQ(s.size(), 2u);
      }
      for (const std::size_t id : s) ++hits[id];
    }
    if (!c.check_frequencies) continue;
    expect_inclusion_frequencies(hits, p, kReplicates);
  }
}
