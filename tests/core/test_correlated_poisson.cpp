#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "design_fixtures.h"
#include "scripted_random.h"

using ovisk_pikset::Container;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::Matrix;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using testing_support::Design;
using testing_support::expect_inclusion_frequencies;
using testing_support::frequency_population;
using testing_support::NamedDesign;
using testing_support::Population;
using testing_support::run_ok;
using testing_support::Sample;
using testing_support::ScriptedRandom;
using testing_support::StreamRandom;
using testing_support::uniforms_for_integer;

namespace {

const NamedDesign kCorrelated[] = {
    {"scps", ovisk_pikset::scps},
    {"lcps", ovisk_pikset::lcps},
    {"cps", ovisk_pikset::cps},
};

Container container(RandomSource& random, const SampleOptions& options) {
  return ovisk_utils::expect(Container::new_(random, options), "container");
}

// What the driver does to the selected unit before the update: store the
// outcome and decide it.
void decide(Container& c, std::size_t id, double outcome) {
  c.set_probability(id, outcome);
  ASSERT_TRUE(c.decide_unit(id).ok());
}

}  // namespace

TEST(CorrelatedPoisson, UnitsAtZeroOrOneDrawNothing) {
  const Population pop({0, 1, 1, 0}, {0, 1, 2, 3});
  for (const auto& d : kCorrelated) {
    SCOPED_TRACE(d.name);
    ScriptedRandom random({});
    EXPECT_EQ(run_ok(d.run, random, pop.options()), (Sample{1, 2}));
    EXPECT_EQ(random.used(), 0u);
  }
}

TEST(CorrelatedPoisson, SingleUndecidedUnitIsDecidedByItsOwnUniform) {
  const Population pop({1, 0.4, 0}, {0, 1, 2});
  for (const auto& d : kCorrelated) {
    for (const auto& [u, expected] : {std::pair{0.3, Sample{0, 1}}, std::pair{0.5, Sample{0}}}) {
      SCOPED_TRACE(testing::Message() << d.name << ", u = " << u);
      ScriptedRandom random({u});
      EXPECT_EQ(run_ok(d.run, random, pop.options()), expected);
      EXPECT_EQ(random.used(), 1u);
    }
  }
}

// Guards the strict `u < p`: a unit whose uniform equals its probability is rejected.
TEST(CorrelatedPoisson, UniformEqualToTheProbabilityRejects) {
  // One undecided unit whose uniform is its probability exactly, drawn or
  // fixed. Two units at 0.5 with fixed uniforms: unit 0 comes first (in id
  // order; lcps, which draws nothing with fixed uniforms, takes the smaller
  // id of the two equal neighbourhoods) and is rejected at exactly 0.5,
  // which lifts unit 1 to 1 without a uniform of its own (selected, it would
  // push unit 1 to 0).
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> x;
    std::vector<double> drawn;
    std::vector<double> fixed;
    Sample sample;
  };
  const Case cases[] = {
      {"one undecided unit, drawn", {1, 0.4, 0}, {0, 1, 2}, {0.4}, {}, {0}},
      {"one undecided unit, dyadic, drawn", {0.375, 1}, {0, 1}, {0.375}, {}, {1}},
      {"one undecided unit, fixed", {1, 0.4, 0}, {0, 1, 2}, {}, {0.9, 0.4, 0.9}, {0}},
      {"first of two, fixed", {0.5, 0.5}, {0, 1}, {}, {0.5, 0.5}, {1}},
  };
  for (const auto& d : kCorrelated) {
    for (const auto& t : cases) {
      SCOPED_TRACE(testing::Message() << d.name << ", " << t.what);
      const Population pop(t.prob, t.x);
      SampleOptions options = pop.options();
      if (!t.fixed.empty()) options.random_values = t.fixed;
      ScriptedRandom random(t.drawn);
      EXPECT_EQ(run_ok(d.run, random, options), t.sample);
      EXPECT_EQ(random.used(), t.drawn.size());
    }
  }
}

TEST(SequentialCorrelatedPoisson, BudgetOfTheFollowingUnits) {
  {
    // Unit 0 selected from 0.5 (surplus -0.5): unit 1 weighs 0.5 / 0.5 = 1,
    // falls to 0 and takes the whole budget; unit 2 is untouched.
    const std::vector<double> prob(3, 0.5);
    SampleOptions options;
    options.probabilities = prob;
    ScriptedRandom random({});
    Container c = container(random, options);
    decide(c, 0, 1.0);
    ovisk_pikset::VariantSequential variant;
    variant.update_neighbours(c, 0, 0.5, -0.5);
    EXPECT_EQ(c.probability(1), 0.0);
    EXPECT_FALSE(c.indices().contains(1));
    EXPECT_EQ(c.probability(2), 0.5);
    EXPECT_TRUE(c.indices().contains(2));
  }
  {
    // Unit 0 rejected from 0.2 (surplus 0.2): weights 0.2 / 0.8 = 0.25, so
    // units 1, 2, 3 gain 0.05 each and the budget outlasts the units.
    const std::vector<double> prob(4, 0.2);
    SampleOptions options;
    options.probabilities = prob;
    ScriptedRandom random({});
    Container c = container(random, options);
    decide(c, 0, 0.0);
    ovisk_pikset::VariantSequential variant;
    variant.update_neighbours(c, 0, 0.2, 0.2);
    for (std::size_t j = 1; j < 4; ++j) EXPECT_DOUBLE_EQ(c.probability(j), 0.25) << j;
    EXPECT_EQ(c.indices().len(), 3u);
  }
}

TEST(SequentialCorrelatedPoisson, WholeRuns) {
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> uniforms;
    Sample sample;
  };
  const Case cases[] = {
      // Unit 0 selected (0.3 < 0.5) pushes unit 1 to 0; unit 2 is rejected.
      {"halves", std::vector<double>(3, 0.5), {0.3, 0.7}, {0}},
      // Unit 0 rejected lifts the others to 0.25; unit 1 selected (0.1 <
      // 0.25, surplus -0.75) gives units 2 and 3 weight 1/3 each, taking
      // 0.25 from both: they are decided without a draw of their own.
      {"fifths", std::vector<double>(4, 0.2), {0.5, 0.1}, {1}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    SampleOptions options;
    options.probabilities = t.prob;
    ScriptedRandom random(t.uniforms);
    EXPECT_EQ(run_ok(ovisk_pikset::cps, random, options), t.sample);
    EXPECT_EQ(random.used(), t.uniforms.size());
  }
}

TEST(SpatialCorrelatedPoisson, SurplusIsSharedByWeightAcrossRuns) {
  // Unit 0 at the origin with probability 0.5 is decided; its neighbours'
  // weights are p / 0.5 (every p + 0.5 <= 1).
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> coords;  // x then y
    double outcome;
    std::vector<double> after;   // probabilities of units 1..4
    std::vector<bool> decided;
  };
  const Case cases[] = {
      // Units 1, 2, 3 at distance 1 weigh 0.2, 0.6, 0.8 (1.6 >= 1): lightest
      // first, they take min(0.2, 1/3) = 0.2, min(0.6, 0.8/2) = 0.4 and the
      // remaining 0.4. Unit 4 (distance 4) lies beyond the unit weight.
      {"one run over the budget, rejected",
       {0.5, 0.1, 0.3, 0.4, 0.5},
       {0, 1, -1, 0, 2, 0, 0, 0, 1, 0},
       0.0,
       {0.1 + 0.2 * 0.5, 0.3 + 0.4 * 0.5, 0.4 + 0.4 * 0.5, 0.5},
       {false, false, false, false}},
      {"one run over the budget, selected",
       {0.5, 0.1, 0.3, 0.4, 0.5},
       {0, 1, -1, 0, 2, 0, 0, 0, 1, 0},
       1.0,
       {0.0, 0.3 - 0.4 * 0.5, 0.4 - 0.4 * 0.5, 0.5},
       {true, false, false, false}},
      // Unit 1 (distance 1, weight 0.4) takes its full weight; units 2 and 3
      // (distance 4, weight 1 each) share the remaining 0.6 equally.
      {"a light run, then a shared one",
       {0.5, 0.2, 0.5, 0.5, 0.5},
       {0, 1, -2, 0, 3, 0, 0, 0, 2, 0},
       0.0,
       {0.2 + 0.4 * 0.5, 0.5 + 0.3 * 0.5, 0.5 + 0.3 * 0.5, 0.5},
       {false, false, false, false}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Population pop(t.prob, t.coords);
    const SampleOptions options = pop.options(1);
    ScriptedRandom random({});
    Container c = container(random, options);
    decide(c, 0, t.outcome);
    ovisk_pikset::VariantSpatial variant(pop.data, false);
    variant.update_neighbours(c, 0, 0.5, 0.5 - t.outcome);
    for (std::size_t j = 1; j < 5; ++j) {
      EXPECT_NEAR(c.probability(j), t.after[j - 1], 1e-15) << "unit " << j;
      EXPECT_EQ(!c.indices().contains(j), t.decided[j - 1]) << "unit " << j;
    }
    EXPECT_EQ(random.used(), 0u);
  }
}

TEST(SpatialCorrelatedPoisson, FixedUniformsDecideInIdOrderWithoutDraws) {
  // Units at 0, 1, 2, 3, all 0.5. Unit 0 is selected (0.3) and pushes its
  // neighbour unit 1 to 0; unit 2 is rejected (0.9) and lifts unit 3 to 1.
  const Population pop(std::vector<double>(4, 0.5), {0, 1, 2, 3});
  const std::vector<double> fixed = {0.3, 0.9, 0.9, 0.6};
  SampleOptions options = pop.options();
  options.random_values = fixed;
  ScriptedRandom random({});
  EXPECT_EQ(run_ok(ovisk_pikset::scps, random, options), (Sample{0, 3}));
  EXPECT_EQ(random.used(), 0u);
}

TEST(SpatialCorrelatedPoisson, RandomPickIsAnEntryOfTheUndecidedList) {
  // All at 0.5. The picked unit is selected (0.3) and its nearest undecided
  // unit, weight 0.5 / 0.5 = 1, falls to 0; the unit left is rejected (0.6).
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> x;
    std::size_t integer;
    Sample sample;
  };
  const Case cases[] = {
      // Units at 0, 1, 3, list (0, 1, 2): entry 0 is unit 0, which pushes
      // unit 1 to 0; entry 2 is unit 2, which does the same.
      {"first entry", std::vector<double>(3, 0.5), {0, 1, 3}, 0, {0}},
      {"last entry", std::vector<double>(3, 0.5), {0, 1, 3}, 2, {2}},
      // Unit 1 at 0 is swap-removed at the start, leaving the list (0, 3, 2):
      // entry 1 is unit 3 (at 4), whose nearest is unit 2.
      {"list order, not id order", {0.5, 0.0, 0.5, 0.5}, {0, 1, 2, 4}, 1, {3}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Population pop(t.prob, t.x);
    std::vector<double> uniforms = uniforms_for_integer(t.integer);
    uniforms.push_back(0.3);
    uniforms.push_back(0.6);
    ScriptedRandom random(uniforms);
    EXPECT_EQ(run_ok(ovisk_pikset::scps, random, pop.options(1)), t.sample);
    EXPECT_EQ(random.used(), uniforms.size());
  }
}

TEST(LocalCorrelatedPoisson, SmallestNeighbourhoodWithOneIntegerDraw) {
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> x;
    std::size_t integer;
    std::size_t unit;
  };
  const Case cases[] = {
      // Radii (squared): 4, 1, 1, 49. Units 1 and 2 tie; the second is drawn.
      {"tie", std::vector<double>(4, 0.5), {0, 2, 3, 10}, 1, 2},
      // Unit 0's nearest (unit 1, weight 0.4) is too light, so its radius
      // reaches unit 2: 2.25; unit 1's is 1; unit 2's 2.25; unit 3's 72.25.
      // A single candidate still costs an integer draw.
      {"single", {0.5, 0.2, 0.5, 0.5}, {0, 1, 1.5, 10}, 0, 1},
      // Two undecided units: one integer draw between them.
      {"two left", {0.5, 0.5}, {0, 1}, 1, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Population pop(t.prob, t.x);
    const SampleOptions options = pop.options(1);
    ScriptedRandom random(uniforms_for_integer(t.integer));
    Container c = container(random, options);
    ovisk_pikset::VariantLocal variant(pop.data);
    EXPECT_EQ(variant.select_unit(c), t.unit);
    EXPECT_EQ(random.used(), 2u);
  }
}

TEST(LocalCorrelatedPoisson, TiesBySmallestIdTakeNoDraw) {
  // The cases above, with the smallest id among the candidates instead of
  // the drawn one.
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> x;
    std::size_t unit;
  };
  const Case cases[] = {
      {"tie of units 1 and 2", std::vector<double>(4, 0.5), {0, 2, 3, 10}, 1},
      {"single", {0.5, 0.2, 0.5, 0.5}, {0, 1, 1.5, 10}, 1},
      // Unit 1 at 0 is swap-removed at the start, leaving the list (0, 3, 2):
      // units 3 and 2 tie (squared radius 1) as candidates (3, 2), and the
      // smallest id is taken, not the first entry.
      {"tie in list order 3, 2", {0.5, 0.0, 0.5, 0.5}, {0, 5, 4, 3}, 2},
      // Unit 0 at 0 is swap-removed: the list of the two left is (2, 1).
      {"two left", {0.0, 0.5, 0.5}, {0, 1, 2}, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Population pop(t.prob, t.x);
    const SampleOptions options = pop.options(1);
    ScriptedRandom random({});
    Container c = container(random, options);
    ovisk_pikset::VariantLocal variant(pop.data, ovisk_pikset::VariantLocal::kDefaultKeptBytes,
                                       ovisk_pikset::LocalTies::SmallestId);
    EXPECT_EQ(variant.select_unit(c), t.unit);
    EXPECT_EQ(random.used(), 0u);
  }
}

TEST(LocalCorrelatedPoisson, FixedUniformsDecideWithoutDraws) {
  // Units at 0, 2, 3, 10, all 0.5; squared radii 4, 1, 1, 49. Units 1 and 2
  // tie: unit 1 (0.4 < 0.5) is selected and pushes unit 2 (weight 1) to 0.
  // Units 0 and 3 are left: unit 0, the smaller id, is rejected (0.6) and
  // lifts unit 3 (weight 1) to 1. Unit 3's own number is never read.
  const Population pop(std::vector<double>(4, 0.5), {0, 2, 3, 10});
  struct Case {
    std::vector<double> fixed;
    Sample sample;
  };
  const Case cases[] = {
      {{0.6, 0.4, 0.7, 0.2}, {1, 3}},
      {{0.6, 0.4, 0.7, 0.9}, {1, 3}},
      // Unit 1 rejected lifts unit 2 to 1; unit 0 selected (0.3) drops unit 3.
      {{0.3, 0.8, 0.1, 0.1}, {0, 2}},
  };
  for (const Case& t : cases) {
    SampleOptions options = pop.options(1);
    options.random_values = t.fixed;
    ScriptedRandom random({});
    EXPECT_EQ(run_ok(ovisk_pikset::lcps, random, options), t.sample);
    EXPECT_EQ(random.used(), 0u);
  }
}

TEST(CorrelatedPoisson, OptionErrorsComeBeforeAnyDraw) {
  const std::vector<double> prob(4, 0.5);
  const std::vector<double> three_values = {0.1, 0.2, 0.3};
  const Matrix three_rows(std::vector<double>{0, 1, 2}, 3);
  const Matrix four_rows(std::vector<double>{0, 1, 2, 3}, 4);
  SampleOptions none;
  none.probabilities = prob;
  SampleOptions short_data = none;
  short_data.spreading = three_rows;
  short_data.bucket_size = 2;
  short_data.split_method = ovisk_utils::midpoint_slide;
  SampleOptions short_values = short_data;
  short_values.spreading = four_rows;
  short_values.random_values = three_values;

  struct Case {
    Design design;
    const char* name;
    const SampleOptions* options;
    const char* text;
  };
  const Case cases[] = {
      {ovisk_pikset::scps, "scps", &none, "option is none"},
      {ovisk_pikset::lcps, "lcps", &none, "option is none"},
      {ovisk_pikset::scps, "scps", &short_data, "invalid size: 3 must be 4"},
      {ovisk_pikset::lcps, "lcps", &short_data, "invalid size: 3 must be 4"},
      {ovisk_pikset::scps, "scps", &short_values, "invalid size: 3 must be 4"},
      {ovisk_pikset::cps, "cps", &short_values, "invalid size: 3 must be 4"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.name << ": " << t.text);
    ScriptedRandom random({});
    auto r = t.design(random, *t.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), t.text);
    EXPECT_EQ(random.used(), 0u);
  }
}

// Guards against a unit without neighbours (coordinates that are not numbers)
// stopping the spatial and local runs.
TEST(CorrelatedPoisson, CoordinatesThatAreNotNumbersStillEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> layouts = {
      {nan, nan, nan, nan, nan, nan},
      {0, 1, nan, nan, nan, nan},
      {nan, 0, 4, nan, 5, nan},
  };
  for (std::size_t layout = 0; layout < layouts.size(); ++layout) {
    const Population pop(std::vector<double>(6, 0.5), layouts[layout]);
    for (const auto& d : kCorrelated) {
      std::vector<std::size_t> sizes(7, 0);
      for (unsigned long long seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << d.name << ", layout " << layout << ", seed " << seed);
        StreamRandom random(seed);
        const Sample s = run_ok(d.run, random, pop.options(1));
        // A sample: distinct ids of the population, ascending.
        ASSERT_TRUE(std::adjacent_find(s.begin(), s.end(), std::greater_equal<>()) == s.end());
        ASSERT_TRUE(s.empty() || s.back() < 6u);
        ++sizes[s.size()];
        // Without any neighbour each spatial pick but the last costs an
        // integer draw (two uniforms) and each unit its own uniform.
        if (layout == 0 && std::string(d.name) != "cps") {
          EXPECT_GE(random.used(), 16u);
        }
      }
      SCOPED_TRACE(testing::Message() << d.name << ", layout " << layout);
      if (std::string(d.name) == "cps") {
        // The sequential method ignores the coordinates: each 0.5 unit
        // passes its surplus to the next, so every sample has 3 units.
        EXPECT_EQ(sizes[3], 20u);
      } else if (layout == 0) {
        // No unit has a neighbour, so no surplus moves: each unit is decided
        // by its own uniform, as in Poisson sampling, and the size varies.
        EXPECT_LT(sizes[3], 20u);
      }
    }
  }
}

// ---- inclusion frequencies -------------------------------------------------

TEST(CorrelatedPoisson, InclusionFrequenciesAndSampleSizes) {
  const Population pop = frequency_population();
  const std::size_t replicates = 20000;
  for (const auto& d : kCorrelated) {
    SCOPED_TRACE(d.name);
    StreamRandom random(987654321);
    std::vector<std::size_t> hits(12, 0);
    for (std::size_t r = 0; r < replicates; ++r) {
      const Sample s = run_ok(d.run, random, pop.options(2));
      // The surplus moves in full whenever the receivers' weights reach 1;
      // with an integer sum they do in every run here, so the size is fixed.
      ASSERT_EQ(s.size(), 4u);
      for (const std::size_t id : s) ++hits[id];
    }
    expect_inclusion_frequencies(hits, pop.prob, replicates);
  }
}

TEST(CorrelatedPoisson, FixedUniformsKeepTheInclusionProbabilities) {
  // Fresh fixed uniforms for every run: scps decides in id order and lcps
  // breaks ties by id, neither drawing; the probabilities must still hold.
  const Population pop = frequency_population();
  const std::size_t replicates = 20000;
  const NamedDesign designs[] = {{"scps", ovisk_pikset::scps}, {"lcps", ovisk_pikset::lcps}};
  for (const auto& d : designs) {
    SCOPED_TRACE(d.name);
    StreamRandom source(123456789);
    std::vector<double> fixed(12);
    std::vector<std::size_t> hits(12, 0);
    for (std::size_t r = 0; r < replicates; ++r) {
      for (double& u : fixed) u = source.uniform();
      SampleOptions options = pop.options(2);
      options.random_values = fixed;
      ScriptedRandom none({});
      const Sample s = run_ok(d.run, none, options);
      ASSERT_EQ(none.used(), 0u);
      ASSERT_EQ(s.size(), 4u);
      for (const std::size_t id : s) ++hits[id];
    }
    expect_inclusion_frequencies(hits, pop.prob, replicates);
  }
}
