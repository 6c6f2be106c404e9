#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ovisk_pikset/cube_stratified_joint.h"
#include "ovisk_utils/matrix.h"
#include "scripted_random.h"

using ovisk_pikset::SampleOptions;
using ovisk_utils::Matrix;
using testing_support::ScriptedRandom;
using testing_support::StreamRandom;

namespace {

using Sample = std::vector<std::size_t>;

template <class R>
Sample ok(R result) {
  EXPECT_TRUE(result.ok());
  return std::move(result).value();
}

struct Population {
  std::vector<double> prob;
  Matrix balancing;
  Population(std::vector<double> p, std::vector<double> bal)
      : prob(std::move(p)), balancing(std::move(bal), prob.size()) {}
  SampleOptions options() const {
    SampleOptions o;
    o.probabilities = prob;
    o.balancing = balancing;
    return o;
  }
};

}  // namespace

TEST(OptimalDesign, TheCheapestDesignWithTheGivenProbabilities) {
  // Two units at 0.6 and 0.5, samples {}, {1}, {2}, {1, 2} costing 1, 0, 0,
  // 2. With t the weight of {1, 2}: {1} gets 0.6 - t, {2} 0.5 - t, {} t - 0.1,
  // so the expected cost 3t - 0.1 is least at t = 0.1.
  const std::vector<std::uint32_t> samples = {0, 1, 2, 3};
  const std::vector<double> w =
      ovisk_pikset::optimal_design(samples, std::vector<double>{1, 0, 0, 2}, std::vector<double>{0.6, 0.5});
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NEAR(w[0], 0.0, 1e-12);
  EXPECT_NEAR(w[1], 0.5, 1e-12);
  EXPECT_NEAR(w[2], 0.4, 1e-12);
  EXPECT_NEAR(w[3], 0.1, 1e-12);
  // Costs that favour the empty and the full sample: t as large as allowed.
  const std::vector<double> v =
      ovisk_pikset::optimal_design(samples, std::vector<double>{0, 1, 1, 0}, std::vector<double>{0.6, 0.5});
  EXPECT_NEAR(v[3], 0.5, 1e-12);
  EXPECT_NEAR(v[0], 0.4, 1e-12);
  EXPECT_NEAR(v[1], 0.1, 1e-12);
  // No design on {1} alone gives unit 1 the probability 0.5.
  EXPECT_TRUE(ovisk_pikset::optimal_design(std::vector<std::uint32_t>{1}, std::vector<double>{0},
                                           std::vector<double>{0.5})
                  .empty());
}

TEST(JointStratified, OptimalLandingOfAWorkedExample) {
  // Four strata of one unit at 0.5 each: the flights do nothing (q = 3
  // needs four free directions, the pool of four units offers three) and
  // the landing draws a sample of two. The adjusted values (x / 0.5) are
  // (1, 2, 0, 3), (3, 0, 1, 2) and a constant: only {0, 1} and {2, 3}
  // balance exactly, so the optimal design takes each with probability 0.5,
  // {0, 1} first (the smaller set of bits), with one uniform.
  const Population pop({0.5, 0.5, 0.5, 0.5},
                       {0.5, 1, 0, 1.5, 1.5, 0, 0.5, 1, 0.5, 0.5, 0.5, 0.5});
  const std::vector<std::int64_t> strata = {0, 1, 2, 3};
  for (const double u : {0.1, 0.49, 0.51, 0.9}) {
    ScriptedRandom random({u});
    const Sample s = ok(ovisk_pikset::cube_stratified_joint(random, pop.options(), strata));
    EXPECT_EQ(s, u < 0.5 ? (Sample{0, 1}) : (Sample{2, 3})) << u;
    EXPECT_EQ(random.used(), 1u);
  }
}

TEST(JointStratified, TwoStrataOfTwoLandOnTheirBalancedSamples) {
  // Two strata of two units at 0.5, one balancing variable with adjusted
  // values (2, 0, 2, 0). Inside the strata nothing moves (two units, two
  // constraints), and four units are few enough to land at once: of the
  // samples with one unit per stratum only {0, 3} and {1, 2} balance, each
  // drawn with probability 0.5 by one uniform.
  const Population pop({0.5, 0.5, 0.5, 0.5}, {1, 0, 1, 0});
  const std::vector<std::int64_t> strata = {7, 7, -2, -2};
  for (const double u : {0.2, 0.8}) {
    ScriptedRandom random({u});
    const Sample s = ok(ovisk_pikset::cube_stratified_joint(random, pop.options(), strata));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s == (Sample{0, 3}) || s == (Sample{1, 2}));
    EXPECT_EQ(random.used(), 1u);
  }
}

TEST(JointStratified, TheJointFlightTakesTheFirstStrataInCodeOrder) {
  // Eight strata of two units at 0.5, adjusted values (2, 0) in each. Inside
  // the strata nothing moves; 16 units are more than the landing takes, so
  // the joint flight makes one step on the first two strata in code order
  // (codes -3 and 4: units 14, 15 and 0, 1), rows (2, 0, 2, 0), (1, 1, 0, 0),
  // (0, 0, 1, 1): u = (1, -1, -1, 1), both step lengths 0.5. A uniform below
  // 0.5 moves along +u and selects units 14 and 1, else 15 and 0. Twelve
  // units are left for the landing and its one uniform.
  std::vector<double> prob(16, 0.5);
  std::vector<double> bal(16);
  for (std::size_t i = 0; i < 16; ++i) bal[i] = i % 2 == 0 ? 1.0 : 0.0;
  const Population pop(prob, bal);
  const std::vector<std::int64_t> strata = {4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, -3, -3};
  for (const double u : {0.3, 0.7}) {
    ScriptedRandom random({u, 0.5});
    const Sample s = ok(ovisk_pikset::cube_stratified_joint(random, pop.options(), strata));
    EXPECT_EQ(random.used(), 2u);
    ASSERT_EQ(s.size(), 8u);
    std::vector<int> per_stratum(8, 0);
    for (const std::size_t id : s) ++per_stratum[id / 2];
    EXPECT_EQ(per_stratum, std::vector<int>(8, 1));
    const bool first = std::find(s.begin(), s.end(), 14) != s.end();
    const bool second = std::find(s.begin(), s.end(), 1) != s.end();
    EXPECT_EQ(first, u < 0.5) << u;
    EXPECT_EQ(second, u < 0.5) << u;
  }
}

TEST(JointStratified, SuppressionKeepsTheTotalSizeAndTheProbabilities) {
  // Twenty strata of one unit: the pool offers 19 directions, q = 19 needs
  // 20, so nothing flies and the 20 units, more than the optimal landing
  // takes, are landed by suppressing balancing variables (the total size
  // kept longest).
  const std::size_t n = 20;
  std::vector<double> prob(n);
  std::vector<double> bal(n * 19);
  StreamRandom values(3);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += prob[i] = 0.1 + 0.8 * values.uniform();
  for (double& p : prob) p *= 8.0 / total;
  for (double& x : bal) x = values.uniform();
  const Population pop(prob, bal);
  std::vector<std::int64_t> strata(n);
  for (std::size_t i = 0; i < n; ++i) strata[i] = static_cast<std::int64_t>(i);
  StreamRandom random(11);
  const int reps = 3000;
  std::vector<double> freq(n, 0.0);
  for (int r = 0; r < reps; ++r) {
    const Sample s = ok(ovisk_pikset::cube_stratified_joint(random, pop.options(), strata));
    ASSERT_EQ(s.size(), 8u) << "rep " << r;
    for (const std::size_t id : s) freq[id] += 1.0 / reps;
  }
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_NEAR(freq[i], prob[i], 4.5 * std::sqrt(prob[i] * (1 - prob[i]) / reps)) << i;
}

TEST(JointStratified, InputErrorsBeforeAnyDraw) {
  const Population pop({0.5, 0.5, 0.5}, {1, 2, 3});
  ScriptedRandom random({});
  auto r = ovisk_pikset::cube_stratified_joint(random, pop.options(), std::vector<std::int64_t>{1, 2});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(random.used(), 0u);
}
