#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ovisk_pikset/leaf_order.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "design_fixtures.h"
#include "scripted_random.h"

using ovisk_pikset::Container;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::Matrix;
using ovisk_utils::Panic;
using ovisk_utils::Searcher;
using testing_support::options_for;
using testing_support::ScriptedRandom;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

Ids list(ovisk_utils::IdsView s) { return Ids(s.begin(), s.end()); }

Container container(ScriptedRandom& rng, const SampleOptions& o) {
  auto c = Container::new_(rng, o);
  if (!c.ok()) throw std::runtime_error(c.error().to_string());
  return std::move(c).value();
}

}  // namespace

TEST(SampleOptions, NewChecksTheProbabilitiesAndKeepsTheDefaults) {
  const Vec p = {0.5, 0, 1};
  auto made = SampleOptions::new_(p);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->probabilities.data(), p.data());
  EXPECT_EQ(made->population_size(), 3u);
  EXPECT_EQ(made->eps, 1e-12);
  EXPECT_EQ(made->max_iterations, 1000u);
  EXPECT_FALSE(made->spreading.has_value());
  EXPECT_FALSE(made->balancing.has_value());
  EXPECT_FALSE(made->random_values.has_value());
  const Vec above = {0.5, 1.5};
  const Vec nan = {std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(SampleOptions::new_(above).error().to_string(),
            "invalid range: 1.5 must be in the closed range [0, 1]");
  EXPECT_EQ(SampleOptions::new_(nan).error().to_string(), "invalid value: NaN cannot be NaN");
}

TEST(SampleOptions, SetSpreadingBorrowsTheDataWithTheDefaultTreeSettings) {
  // Bucket size floor(rows / 10), clamped to 10..40, at and around each bound.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {1, 10}, {109, 10}, {110, 11}, {255, 25}, {399, 39}, {400, 40}, {410, 40}, {100000, 40}};
  for (const auto& [rows, bucket] : cases) {
    std::vector<double> values(rows, 0.0);
    const ovisk_utils::MatrixView data(values, rows);
    SampleOptions o;
    o.set_spreading(data);
    EXPECT_EQ(o.spreading->data().data(), values.data()) << rows;
    EXPECT_EQ(o.bucket_size, bucket) << rows;
    EXPECT_EQ(o.split_method, &ovisk_utils::midpoint_slide) << rows;
    EXPECT_EQ(ovisk_pikset::default_bucket_size(rows), bucket) << rows;
  }
}

TEST(Container, DecidedUnitsAreSwapRemovedInIdOrder) {
  const Vec p = {0.5, 0, 0.5, 1, 0.5};
  const SampleOptions o = options_for(p);
  ScriptedRandom rng({});
  Container c = container(rng, o);
  EXPECT_EQ(list(c.indices().list()), (Ids{0, 4, 2}));
  EXPECT_EQ(c.sample(), (Ids{3}));
  EXPECT_EQ(c.tree(), nullptr);
  EXPECT_EQ(rng.used(), 0u);
}

TEST(Container, AllZeroOrOneDecidesEverything) {
  const Vec p = {1, 0, 0, 1, 1};
  const SampleOptions o = options_for(p);
  ScriptedRandom rng({});
  Container c = container(rng, o);
  EXPECT_EQ(c.sample(), (Ids{0, 3, 4}));
  EXPECT_TRUE(c.indices().is_empty());
  EXPECT_FALSE(c.decide_last_unit()->has_value());
  EXPECT_EQ(rng.used(), 0u);
}

TEST(Container, ToleranceDecidesAtConstruction) {
  const Vec p = {0.995, 0.5, 0.004, 0.01, 0.99};
  const SampleOptions o = options_for(p, 0.01);
  ScriptedRandom rng({});
  Container c = container(rng, o);
  EXPECT_EQ(c.sample(), (Ids{0, 4}));
  EXPECT_EQ(list(c.indices().list()), (Ids{1}));
  // A decided unit keeps its stored value.
  EXPECT_EQ(c.probability(0), 0.995);
}

TEST(Container, ConstructionErrors) {
  const Vec p(6, 0.5);
  const Matrix five = Matrix::zeros(5, 2);
  const Matrix six = Matrix::zeros(6, 1);
  struct Case {
    const char* name;
    double eps;
    const Matrix* spreading;
    std::size_t bucket_size;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"rows", 1e-12, &five, 2, "invalid size: 5 must be 6"},
      {"eps before rows", 1.0, &five, 2, "invalid value: 1 cannot be 1"},
      {"negative eps", -0.1, nullptr, 2, "invalid range: -0.1 must be in the closed range [0, 1]"},
      {"NaN eps", std::numeric_limits<double>::quiet_NaN(), nullptr, 2,
       "invalid value: NaN cannot be NaN"},
      {"bucket size", 1e-12, &six, 0, "invalid bucket size"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SampleOptions o = options_for(p, k.eps);
    if (k.spreading) o.spreading = *k.spreading;
    o.bucket_size = k.bucket_size;
    o.split_method = ovisk_utils::midpoint_slide;
    ScriptedRandom rng({0.5});
    auto c = Container::new_(rng, o);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().to_string(), k.text);
    EXPECT_EQ(rng.used(), 0u);
  }
}

TEST(Container, TreeHoldsTheUndecidedUnitsAndLeavesTheListAlone) {
  const Vec p = {0.5, 1, 0.5, 0.5, 0, 0.5};
  const Matrix data({0, 1, 2, 3, 4, 5}, 6);
  SampleOptions o = options_for(p);
  o.spreading = data;
  o.bucket_size = 1;
  o.split_method = ovisk_utils::midpoint_slide;
  ScriptedRandom rng({});
  Container c = container(rng, o);
  // Removing 1 moves 5 into its place; removing 4 then takes the last entry.
  EXPECT_EQ(list(c.indices().list()), (Ids{0, 5, 2, 3}));
  // The set is made again after the tree's build: unit 1 is sampled once.
  EXPECT_EQ(c.sample(), (Ids{1}));
  ASSERT_NE(c.tree(), nullptr);
  Searcher s(data, 1);
  s.find_neighbours_of_id(*c.tree(), 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{2}));  // unit 1 is decided, not in the tree

  // Deciding a unit takes it out of the tree.
  c.set_probability(2, 0.0);
  EXPECT_EQ(*c.decide_unit(2), std::optional<bool>(false));
  s.find_neighbours_of_id(*c.tree(), 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{3}));
  EXPECT_EQ(list(c.indices().list()), (Ids{0, 5, 3}));

  // A decided unit put back in its leaf is found again; a second time
  // changes nothing. The undecided list is the design's to restore.
  EXPECT_TRUE(c.return_to_tree(2));
  EXPECT_FALSE(c.return_to_tree(2));
  s.find_neighbours_of_id(*c.tree(), 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{2}));
  EXPECT_EQ(list(c.indices().list()), (Ids{0, 5, 3}));
}

TEST(Container, DecideUnit) {
  const Vec p = {0.5, 0.5, 0.5};
  const SampleOptions o = options_for(p, 0.1);
  ScriptedRandom rng({});
  Container c = container(rng, o);
  EXPECT_FALSE(c.decide_unit(0)->has_value());
  c.set_probability(0, 0.95);
  EXPECT_EQ(*c.decide_unit(0), std::optional<bool>(true));
  EXPECT_EQ(c.sample(), (Ids{0}));
  EXPECT_EQ(c.probability(0), 0.95);
  c.set_probability(1, 0.1);
  EXPECT_EQ(*c.decide_unit(1), std::optional<bool>(false));
  EXPECT_EQ(list(c.indices().list()), (Ids{2}));
  // Deciding a unit twice: it is no longer undecided.
  auto again = c.decide_unit(1);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), SamplingError::Kind::Indices);
  EXPECT_EQ(again.error().to_string(), "cannot access non-existing index 1");
}

TEST(Container, DecideLastUnit) {
  const Vec p = {0.3, 0.3, 0.3};
  const SampleOptions o = options_for(p);
  ScriptedRandom rng({0.2, 0.5});
  Container c = container(rng, o);
  // One uniform each: 0.2 < 0.3 includes unit 2, 0.5 excludes unit 1.
  EXPECT_EQ(*c.decide_last_unit(), std::optional<bool>(true));
  EXPECT_EQ(c.probability(2), 1.0);
  EXPECT_EQ(*c.decide_last_unit(), std::optional<bool>(false));
  EXPECT_EQ(c.probability(1), 0.0);
  EXPECT_EQ(rng.used(), 2u);
  // At probability 1 the unit is included without a draw.
  c.set_probability(0, 1.0);
  EXPECT_EQ(*c.decide_last_unit(), std::optional<bool>(true));
  EXPECT_EQ(rng.used(), 2u);
  EXPECT_EQ(c.sample(), (Ids{2, 0}));
  EXPECT_FALSE(c.decide_last_unit()->has_value());

  Container d = container(rng, o);
  d.set_probability(2, 1.5);
  EXPECT_THROW((void)d.decide_last_unit(), Panic);
}

// Regression: after a run in leaf order the container's options and the
// tree's map of old names pointed at objects of the run that were gone (a
// read was a use after free, which the sanitizer run catches).
TEST(Container, RunInLeafOrderLeavesEverythingItRenamedOwned) {
  const Vec x = {0.9, 0.1, 0.5, 0.3, 0.7, 0.2};
  testing_support::Population pop(Vec{0.5, 0.5, 0.5, 0.5, 0.5, 1.0}, x);
  SampleOptions o = pop.options(1);
  const Vec uniforms = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
  o.random_values = std::span<const double>(uniforms);
  ScriptedRandom rng({});
  Container c = container(rng, o);
  const Ids sample = ovisk_pikset::run_in_leaf_order(
      c, o, [&](ovisk_utils::MatrixView, std::span<const std::size_t> new_of) {
        // The run's names: unit 5 (at 1, outside the tree) comes last.
        EXPECT_EQ(new_of[5], 5u);
        return Ids{new_of[2], new_of[5]};
      });
  EXPECT_EQ(sample, (Ids{2, 5}));
  // Read after the run: each new name's fixed uniform and data row are its
  // old name's.
  ASSERT_TRUE(c.options().random_values.has_value());
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t old = c.old_name(k);
    EXPECT_EQ((*c.options().random_values)[k], uniforms[old]) << k;
    double row = 0.0;
    c.tree()->row_into(k, std::span<double>(&row, 1));
    EXPECT_EQ(row, x[old]) << k;
  }
}

// The random source keeps the share of units decided, for a host that shows
// progress: the units decided at construction count, every decision after.
TEST(Container, TracksTheShareOfUnitsDecidedInTheRandomSource) {
  const Vec p = {0.5, 0, 0.5, 1, 0.5};
  const SampleOptions o = options_for(p, 0.1);
  ScriptedRandom rng({0.9, 0.1});
  EXPECT_EQ(rng.fraction_decided(), 0.0);
  Container c = container(rng, o);
  EXPECT_DOUBLE_EQ(rng.fraction_decided(), 0.4);
  c.set_probability(0, 0.95);
  ASSERT_TRUE(c.decide_unit(0)->has_value());
  EXPECT_DOUBLE_EQ(rng.fraction_decided(), 0.6);
  // Still undecided: no change.
  EXPECT_FALSE(c.decide_unit(2)->has_value());
  EXPECT_DOUBLE_EQ(rng.fraction_decided(), 0.6);
  ASSERT_TRUE(c.decide_last_unit()->has_value());
  ASSERT_TRUE(c.decide_last_unit()->has_value());
  EXPECT_EQ(rng.fraction_decided(), 1.0);
  // Tracking draws nothing: one uniform for each last unit.
  EXPECT_EQ(rng.used(), 2u);
}

TEST(Container, ASpreadDesignEndsWithEveryUnitDecided) {
  const testing_support::Population pop = testing_support::frequency_population();
  const SampleOptions o = pop.options();
  testing_support::StreamRandom rng(7);
  auto s = ovisk_pikset::lpm_2(rng, o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->size(), 4u);
  EXPECT_EQ(rng.fraction_decided(), 1.0);
}
