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
#include "reference/unequal_as_written.h"
#include "scripted_random.h"

using ovisk_pikset::brewer;
using ovisk_pikset::conditional_poisson;
using ovisk_pikset::pareto;
using ovisk_pikset::poisson;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::sampford;
using ovisk_utils::InputError;
using testing_support::expect_inclusion_frequencies;
using testing_support::LatticeRandom;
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

// A worked case: probabilities, eps and the scripted uniforms, all of which
// the design must use, and the sample they give.
struct ScriptedCase {
  const char* what;
  Vec p;
  double eps;
  Vec u;
  Ids want;
};

void expect_scripted_samples(const Design& design, std::span<const ScriptedCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto o = options_for(c.p, c.eps);
    ScriptedRandom r(c.u);
    Ids out;
    ASSERT_EQ(design(r, o, out), "");
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(r.used(), c.u.size());
  }
}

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
TEST(ConditionalPoisson, DecidedPopulationDrawsNothing) {
  const Vec p{1.0, 1.0, 0.0, 1.0};
  const auto o = options_for(p, 1e-12, 2147483647);
  ScriptedRandom r({});
  EXPECT_EQ(*conditional_poisson(r, o, 3), (Ids{0, 1, 3}));
  EXPECT_EQ(r.used(), 0u);
}

// A conditional Poisson size the design refuses before any draw, with the
// message it gives.
struct RefusedSize {
  Vec p;
  double eps;
  std::size_t n;
  const char* want;
};

void expect_sizes_refused(std::span<const RefusedSize> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const auto o = options_for(c.p, c.eps, 2147483647);
    ScriptedRandom r({});
    auto s = conditional_poisson(r, o, c.n);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), c.want);
    EXPECT_EQ(r.used(), 0u);
  }
}

// Regression: sizes no attempt could give ran to the limit and then
// suggested raising it, and n = 0 returned the empty sample even with units
// at 1. Every attempt holds the units at exactly 1 and some of those strictly
// between 0 and 1 (units outside [0, 1] within a wide eps are never in), so
// the size must lie between those counts.
TEST(ConditionalPoisson, SizesNoAttemptCanGiveAreRefusedWithoutDrawing) {
  const RefusedSize cases[] = {
      {{1.0, 0.5}, 1e-12, 0, "invalid range: 0 must be in the closed range [1, 2]"},
      {{1.0, 1.0, 1.0, 0.5}, 1e-12, 2, "invalid range: 2 must be in the closed range [3, 4]"},
      {{1.0, 1.0, 0.0, 1.0}, 1e-12, 2, "invalid range: 2 must be in the closed range [3, 3]"},
      {{0.5, 0.0, 0.0, 0.0}, 1e-12, 2, "invalid range: 2 must be in the closed range [0, 1]"},
      {{1.5, -0.5, 1.2, 1.0}, 0.999, 2, "invalid range: 2 must be in the closed range [1, 1]"},
      {{1.5, -0.5, 1.2, 0.0}, 0.999, 1, "invalid range: 1 must be in the closed range [0, 0]"},
  };
  expect_sizes_refused(cases);
  // At the low end of the range the sample is the units at 1 alone; with a
  // wide eps the one possible sample is still found.
  const Vec q{1.0, 0.5, 0.5};
  const auto oq = options_for(q, 1e-12, 1);
  ScriptedRandom r({0.7, 0.9});
  EXPECT_EQ(*conditional_poisson(r, oq, 1), (Ids{0}));
  EXPECT_EQ(r.used(), 2u);
  const Vec p{1.5, -0.5, 1.0, 1.0};
  const auto o = options_for(p, 0.999, 2147483647);
  ScriptedRandom none({});
  EXPECT_EQ(*conditional_poisson(none, o, 2), (Ids{2, 3}));
}

// Regression: sizes that need a unit eps decides ran every attempt (10^8
// attempts, 132 s, for n = 1 under eps = 0.999): units within eps of 1 count
// as in every attempt and units within eps of 0 as in none, as the container
// decides them, 1 first when eps is so wide that a unit is within eps of both.
TEST(ConditionalPoisson, SizesThatNeedUnitsDecidedByEpsAreRefused) {
  const RefusedSize cases[] = {
      {Vec(10, 1e-9), 0.999, 1, "invalid range: 1 must be in the closed range [0, 0]"},
      {{1e-9, 1e-9, 0.5}, 1e-8, 2, "invalid range: 2 must be in the closed range [0, 1]"},
      {{1e-8, 1e-8, 0.5}, 1e-8, 2, "invalid range: 2 must be in the closed range [0, 1]"},
      {{1.0 - 1e-9, 0.5, 0.5}, 1e-8, 0, "invalid range: 0 must be in the closed range [1, 3]"},
      {{1.0 - 1e-8, 1.0, 0.5, 0.5}, 1e-8, 1, "invalid range: 1 must be in the closed range [2, 4]"},
      {{0.3, 0.3, 0.3, 0.3}, 0.8, 1, "invalid range: 1 must be in the closed range [4, 4]"},
  };
  expect_sizes_refused(cases);
  // Just outside eps a unit counts: the range reaches the size.
  const Vec q{2e-8, 2e-8, 0.5};
  const auto oq = options_for(q, 1e-8, 1);
  ScriptedRandom rq({0.5, 0.5, 0.1});
  EXPECT_EQ(*conditional_poisson(rq, oq, 1), (Ids{2}));
  EXPECT_EQ(rq.used(), 3u);
}

// The attempts themselves are unchanged by eps: every unit strictly between 0
// and 1 draws its uniform, and a population whose units eps decides but
// which still draw is not taken for one that draws nothing.
TEST(ConditionalPoisson, AttemptsDrawEveryUnitStrictlyInside) {
  const Vec p{1.0 - 1e-13, 0.5};
  const auto o = options_for(p, 1e-12, 5);
  ScriptedRandom r({0.1, 0.9});
  EXPECT_EQ(*conditional_poisson(r, o, 1), (Ids{0}));
  EXPECT_EQ(r.used(), 2u);
  // Under eps = 0.1 every unit is decided and the range is [2, 2], but each
  // attempt draws three uniforms: the first has 3 units, the second 2.
  const Vec w{0.05, 0.95, 0.95};
  const auto ow = options_for(w, 0.1, 5);
  ScriptedRandom rw({0.01, 0.5, 0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(*conditional_poisson(rw, ow, 2), (Ids{1, 2}));
  EXPECT_EQ(rw.used(), 6u);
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
  // With eps = 0.5 the sum 0.5 is accepted and rounds to 1 (not to even 0).
  // Sampford's method shows the size directly: one unit, drawn by one
  // uniform over the cumulated probabilities 0.25, 0.5.
  const Vec p{0.25, 0.25};
  const auto o = options_for(p, 0.5);
  ScriptedRandom r({0.3, 0.5});
  auto s = sampford(r, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Ids{1}));
  EXPECT_EQ(r.used(), 1u);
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
      // The unit at 1 is in whatever its uniform, first; then q = 3/7, 1.5.
      {"one, late uniform", {0.5, 1.0, 0.5}, {0.3, 1.0 - 1e-13, 0.6}, {1, 0}},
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

// Regression: with a wide eps a unit at 1 whose uniform exceeded 1 - eps
// ranked +inf and lost its place to a unit at 0, which ranked +inf as well
// and came first by id. Units at one or zero within eps are now decided
// before any ranking; every unit still draws its uniform.
TEST(Pareto, UnitsAtZeroOrOneWithinEpsAreDecidedBeforeRanking) {
  const ScriptedCase cases[] = {
      {"zero and one", {0.0, 1.0}, 0.05, {0.2, 0.97}, {1}},
      // Unit 1 is one and unit 0 zero within eps; units 2 and 3 rank 1/4, 3/7.
      {"within eps", {0.03, 0.97, 0.5, 0.5}, 0.05, {0.99, 0.99, 0.2, 0.3}, {1, 2}},
      // Units 1 and 2 rank +inf, their uniforms being above 1 - eps; they
      // still come before unit 0, which is zero.
      {"late uniforms", {0.01, 0.5, 0.5, 0.99}, 0.05, {0.1, 0.96, 0.97, 0.2}, {3, 1}},
      // More units at one within eps than the size: all of them are in.
      {"more at one than n", {0.7, 0.7}, 0.4, {0.5, 0.5}, {0, 1}},
  };
  expect_scripted_samples(as_design(pareto), cases);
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

// Rankings of more units than one sorted block are merged block by block;
// the order must still be that of a stable sort by ranking value, ties by
// id. Few distinct probabilities and uniforms make many ties.
TEST(Pareto, ManyUnitsRankAsAStableSortWouldOrderThem) {
  const std::size_t N = 200003;
  Vec p(N), u(N);
  double sum = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    p[i] = (i % 7 == 0) ? 0.25 : 0.5;
    u[i] = 0.125 * static_cast<double>(1 + (i * 2654435761u) % 7);
    sum += p[i];
  }
  // Units past the first make the sum whole: a tail at 0 within eps.
  const double whole = std::floor(sum);
  p[N - 1] = p[N - 1] - (sum - whole);
  auto o = options_for(p, 1e-9);
  o.random_values = std::span<const double>(u);
  ScriptedRandom r({});
  auto s = pareto(r, o);
  ASSERT_TRUE(s.ok());
  std::vector<double> q(N);
  for (std::size_t i = 0; i < N; ++i) q[i] = (u[i] * (1.0 - p[i])) / (p[i] * (1.0 - u[i]));
  Ids want(N);
  for (std::size_t i = 0; i < N; ++i) want[i] = i;
  std::stable_sort(want.begin(), want.end(), [&q](std::size_t a, std::size_t b) { return q[a] < q[b]; });
  want.resize(static_cast<std::size_t>(whole));
  EXPECT_EQ(*s, want);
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

// Regression: when the cumulated weights end below the uniform (sums that
// are whole only within eps, or rounding under a uniform just below 1), the
// walk fell back on the last id even when its weight was 0: Sampford's
// method took a unit of probability 0 and Brewer's method failed on a unit
// already decided. The fallback is the last unit of positive weight.
TEST(Sampford, ShortfallOfTheWalkNeverDrawsAWeightlessUnit) {
  const double top = std::nextafter(1.0, 0.0);
  const ScriptedCase cases[] = {
      // n = 1, cumulated 0.5, 0.99, 0.99.
      {"size one", {0.5, 0.49, 0.0}, 0.01, {0.995}, {1}},
      {"size one, top", {0.5, 0.49, 0.0, 0.0}, 0.01, {top}, {1}},
      // n = 2: the Poisson draws give t = {0}, then the extra unit is drawn
      // with r = p / 1.99, whose cumulated sum ends at or below 1.
      {"size two", {0.5, 0.5, 0.99, 0.0}, 0.02, {0.1, 0.9, 0.995, top}, {0, 2}},
  };
  expect_scripted_samples(as_design(sampford), cases);
}

TEST(Brewer, ShortfallOfTheWalkNeverDrawsADecidedUnit) {
  const double top = std::nextafter(1.0, 0.0);
  // The first draw's normalised weights of each population sum to 1 - 2^-52
  // in floating point, below the top uniform 1 - 2^-53, and the last unit
  // is decided (out, or in).
  const Vec sizes[] = {
      {0.65, 0.63, 0.72, 0.0},
      {0.65, 0.34, 0.58, 0.53, 0.15, 0.75, 1.0},
  };
  for (const auto& p : sizes) {
    const auto o = options_for(p, 1e-9);
    ScriptedRandom r(Vec(8, top));
    auto s = brewer(r, o);
    ASSERT_TRUE(s.ok());
    double sum = 0.0;
    for (const double v : p) sum += v;
    EXPECT_EQ(s->size(), static_cast<std::size_t>(std::round(sum)));
    for (const std::size_t i : *s) EXPECT_GT(p[i], 0.0) << i;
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

// ------------------------------------------- against the designs as written

// Guards against the block-wise Poisson draws (conditional Poisson,
// Sampford) and Brewer's walk with weights normalised on the way drawing
// other samples, or another number of uniforms, than the designs as
// written: ties in probability, units at exactly 0 and 1 and within a wide
// eps of them, populations of one block and of several, tiny ones, and
// attempts that run out.
TEST(UnequalDesigns, FastPathsDrawTheSamplesOfTheDesignsAsWritten) {
  struct Population {
    std::string what;
    Vec p;
    double eps;
    std::size_t max_iterations;
  };
  // Probabilities cycling through `levels`, the last unit set so that they
  // sum to a whole number (within the eps of the case).
  const auto cycling = [](std::size_t n, const Vec& levels) {
    Vec p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = levels[(i * 7 + i / 3) % levels.size()];
    double s = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) s += p[i];
    p[n - 1] = std::ceil(s) - s;
    if (p[n - 1] == 0.0) p[n - 1] = 1.0;
    return p;
  };
  const std::vector<Population> populations = {
      {"ties, one block", Vec(400, 0.05), 1e-9, 1000},
      {"ties, several blocks", Vec(1500, 0.02), 1e-9, 1000},
      {"mixed with 0 and 1", cycling(1300, {0.0, 0.02, 0.05, 0.05, 1.0, 0.3, 0.02}), 1e-9, 1000},
      {"mixed, wide eps", cycling(700, {0.004, 0.04, 0.996, 0.2, 0.04}), 0.01, 1000},
      {"near one", cycling(513, {0.999, 0.9, 0.001, 0.5}), 1e-9, 1000},
      {"tiny", {0.5, 0.5, 1.0}, 1e-12, 1000},
      {"tiny, four", {0.4, 0.6, 0.5, 0.5}, 1e-12, 1000},
      {"attempts run out", Vec(900, 0.5), 1e-9, 2},
  };
  const auto same = [](const auto& a, const auto& b) {
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok())
      EXPECT_EQ(*a, *b);
    else
      EXPECT_EQ(a.error().to_string(), b.error().to_string());
  };
  for (const Population& pop : populations) {
    double sum = 0.0;
    for (const double v : pop.p) sum += v;
    const auto n = static_cast<std::size_t>(std::round(sum));
    const SampleOptions o = options_for(pop.p, pop.eps, pop.max_iterations);
    for (unsigned long long seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << pop.what << ", seed " << seed);
      {
        StreamRandom a(seed), b(seed);
        same(sampford(a, o), reference::sampford_as_written(b, o));
        EXPECT_EQ(a.used(), b.used());
      }
      {
        StreamRandom a(seed), b(seed);
        same(brewer(a, o), reference::brewer_as_written(b, o));
        EXPECT_EQ(a.used(), b.used());
      }
      for (const std::size_t size : {n, n > 0 ? n - 1 : 0}) {
        if (size >= pop.p.size()) continue;
        StreamRandom a(seed), b(seed);
        same(conditional_poisson(a, o, size), reference::conditional_poisson_as_written(b, o, size));
        EXPECT_EQ(a.used(), b.used());
      }
      {
        // A source of 30 bits per uniform changes no uniform count here.
        LatticeRandom a(seed), b(seed);
        same(sampford(a, o), reference::sampford_as_written(b, o));
        EXPECT_EQ(a.used(), b.used());
      }
    }
  }
}
