#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "design_fixtures.h"
#include "ovisk_estimate/horvitz_thompson.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/ticker.h"

namespace ht = ovisk_estimate::horvitz_thompson;
using ovisk_utils::Matrix;
using testing_support::Population;
using Vec = std::vector<double>;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

template <class R>
double ok(const R& r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return kNan;
  }
  return r.value();
}

template <class R>
std::string fail(const R& r) {
  if (r.ok()) return "no error";
  return r.error().to_string();
}

// Simple random sampling without replacement of n from N: every unit at n/N,
// every pair at n(n-1)/(N(N-1)).
struct Srswor {
  std::size_t big_n, n;
  double pi() const { return double(n) / double(big_n); }
  double pi2() const { return double(n * (n - 1)) / double(big_n * (big_n - 1)); }
  Matrix joint() const {
    Matrix m = Matrix::zeros(n, n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) m.set(i, j, i == j ? pi() : pi2());
    return m;
  }
};

// All subsets of size n of 0..N-1, in lexicographic order.
std::vector<std::vector<std::size_t>> subsets(std::size_t big_n, std::size_t n) {
  std::vector<std::vector<std::size_t>> out;
  std::vector<std::size_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = i;
  while (true) {
    out.push_back(s);
    std::size_t i = n;
    while (i > 0 && s[i - 1] == big_n - n + i - 1) --i;
    if (i == 0) return out;
    ++s[i - 1];
    for (std::size_t j = i; j < n; ++j) s[j] = s[j - 1] + 1;
  }
}

// The neighbours of unit j by brute force, in id order: every other unit of
// the n units with 2-D coordinates `coords` (column by column) whose squared
// distance is at most the k-th smallest, so ties with the k-th are in.
std::vector<std::size_t> brute_force_neighbours(const Vec& coords, std::size_t n, std::size_t j,
                                                std::size_t k) {
  Vec d(n);
  for (std::size_t i = 0; i < n; ++i)
    d[i] = std::pow(coords[i] - coords[j], 2) + std::pow(coords[n + i] - coords[j + n], 2);
  Vec others;
  for (std::size_t i = 0; i < n; ++i)
    if (i != j) others.push_back(d[i]);
  std::sort(others.begin(), others.end());
  const double cut = others[std::min(k, others.size()) - 1];
  std::vector<std::size_t> ids;
  for (std::size_t i = 0; i < n; ++i)
    if (i != j && d[i] <= cut) ids.push_back(i);
  return ids;
}

}  // namespace

TEST(HorvitzThompsonVariance, EqualsTheDirectDoubleSumsOnSimpleRandomSampling) {
  const Srswor design{7, 4};
  const Vec y = {3.0, -1.5, 8.25, 0.5};
  const Vec pi(4, design.pi());
  const Matrix joint = design.joint();

  double ht_sum = 0.0, syg_sum = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double pij = i == j ? pi[i] : design.pi2();
      ht_sum += (pij - pi[i] * pi[j]) / pij * (y[i] / pi[i]) * (y[j] / pi[j]);
      if (i != j) {
        const double d = y[i] / pi[i] - y[j] / pi[j];
        syg_sum += 0.5 * (pi[i] * pi[j] - pij) / pij * d * d;
      }
    }
  }
  EXPECT_NEAR(ok(ht::variance(y, pi, joint)), ht_sum, 1e-12 * std::abs(ht_sum));
  EXPECT_NEAR(ok(ht::syg_variance(y, pi, joint)), syg_sum, 1e-12 * std::abs(syg_sum));
}

TEST(HorvitzThompsonVariance, BothFormsAreUnbiasedOverEverySample) {
  // The design variance of the Horvitz-Thompson total under simple random
  // sampling is N^2 (1 - n/N) S^2 / n; both estimators average to it over
  // the equally likely samples.
  const Srswor design{6, 3};
  const Vec pop = {1.0, 4.0, 2.5, 9.0, -3.0, 6.0};
  double mean = 0.0;
  for (double v : pop) mean += v / 6.0;
  double s2 = 0.0;
  for (double v : pop) s2 += (v - mean) * (v - mean) / 5.0;
  const double truth = 36.0 * (1.0 - 0.5) * s2 / 3.0;

  const Matrix joint = design.joint();
  const Vec pi(3, design.pi());
  double ht_mean = 0.0, syg_mean = 0.0;
  const auto all = subsets(6, 3);
  ASSERT_EQ(all.size(), 20u);
  for (const auto& s : all) {
    const Vec y = {pop[s[0]], pop[s[1]], pop[s[2]]};
    ht_mean += ok(ht::variance(y, pi, joint)) / 20.0;
    syg_mean += ok(ht::syg_variance(y, pi, joint)) / 20.0;
  }
  EXPECT_NEAR(ht_mean, truth, 1e-9);
  EXPECT_NEAR(syg_mean, truth, 1e-9);
}

TEST(HorvitzThompsonVariance, SingleUnitAndBoundaryProbabilities) {
  const Matrix one = Matrix::zeros(1, 1);
  // Only the upper triangle is read, so the 0 on the diagonal is never used.
  EXPECT_DOUBLE_EQ(ok(ht::variance(Vec{3.0}, Vec{0.25}, one)), 0.75 * 144.0);
  EXPECT_EQ(ok(ht::syg_variance(Vec{3.0}, Vec{0.25}, one)), 0.0);
  // A unit at probability 1 contributes nothing of its own.
  Matrix joint(Vec{1.0, 0.0, 0.5, 0.5}, 2);
  EXPECT_DOUBLE_EQ(ok(ht::variance(Vec{5.0, 2.0}, Vec{1.0, 0.5}, joint)), 0.5 * 16.0);
}

TEST(HorvitzThompsonVariance, SizeErrorsComeFirstThenValuesInArgumentOrder) {
  const Matrix ok2(Vec{0.5, 0.2, 0.2, 0.5}, 2);
  const Matrix rows3 = Matrix::zeros(3, 2);
  const Matrix cols3 = Matrix::zeros(2, 3);
  const Matrix bad_joint(Vec{0.5, kNan, 1.5, 0.5}, 2);
  const Matrix one = Matrix::zeros(1, 1);
  struct Case {
    Vec y, pi;
    const Matrix* joint;
    const char* expected;
  } cases[] = {
      {{1, 2}, {kNan}, &ok2, "invalid size: 2 must be 1"},
      {{1, 2}, {0.5, 0.5}, &rows3, "invalid size: 2 must be 3"},
      {{1, 2}, {0.5, 0.5}, &cols3, "invalid size: 2 must be 3"},
      {{1, 2}, {0.5, 1.5}, &bad_joint, "invalid range: 1.5 must be in the closed range [0, 1]"},
      {{1, 2}, {kNan, 0.5}, &ok2, "invalid value: NaN cannot be NaN"},
      // The lower triangle is never read, but it is validated.
      {{1, 2}, {0.5, 0.5}, &bad_joint, "invalid value: NaN cannot be NaN"},
      // A matrix has a row, so an empty sample is a size error.
      {{}, {}, &one, "invalid size: 0 must be 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail(ht::variance(c.y, c.pi, *c.joint)), c.expected);
    EXPECT_EQ(fail(ht::syg_variance(c.y, c.pi, *c.joint)), c.expected);
  }
}

TEST(DevilleVariance, WorkedExampleEmptySampleAndErrors) {
  // w = (2, 6), a = (0.5, 0.5): S = 1, T = 4, Q = 0.5; 2 * (0.5*4 + 0.5*4).
  EXPECT_DOUBLE_EQ(ok(ht::deville_variance(Vec{1.0, 3.0}, Vec{0.5, 0.5})), 8.0);
  // Unequal a: the deviations are from the a-weighted mean 5.2.
  const double s = 0.5 + 0.75, t = 0.5 * 2.0 + 0.75 * 8.0, q = 0.25 + 0.5625;
  const double expected =
      (1.0 / (1.0 - q / (s * s))) * (0.5 * std::pow(2.0 - t / s, 2) + 0.75 * std::pow(8.0 - t / s, 2));
  EXPECT_NEAR(ok(ht::deville_variance(Vec{1.0, 2.0}, Vec{0.5, 0.25})), expected, 1e-12);
  EXPECT_TRUE(std::isnan(ok(ht::deville_variance(Vec{}, Vec{}))));
  EXPECT_EQ(fail(ht::deville_variance(Vec{1.0, 2.0}, Vec{kNan})), "invalid size: 2 must be 1");
  EXPECT_EQ(fail(ht::deville_variance(Vec{1.0}, Vec{-0.5})),
            "invalid range: -0.5 must be in the closed range [0, 1]");
}

// ---- local mean ------------------------------------------------------------

TEST(LocalMeanVariance, TiedNeighboursBothEnterTheLocalMean) {
  // Points 0, 1, 2 on a line: with k = 1 the middle unit has two neighbours
  // at distance 1. w = (2, 4, 8).
  //   unit 0: mean (2 + 4) / 2 = 3,     2   * (2 - 3)^2   = 2
  //   unit 1: mean (4 + 2 + 8) / 3,     1.5 * (4 - 14/3)^2 = 2/3
  //   unit 2: mean (8 + 4) / 2 = 6,     2   * (8 - 6)^2   = 8
  const Population pop({0.5, 0.5, 0.5}, {0.0, 1.0, 2.0});
  EXPECT_NEAR(ok(ht::local_mean_variance(Vec{1.0, 2.0, 4.0}, pop.options(), 1)), 32.0 / 3.0,
              1e-12);
}

TEST(LocalMeanVariance, LargeKMakesEveryOtherUnitANeighbour) {
  const Population pop({0.2, 0.4, 0.5, 0.8, 0.1}, {0.0, 3.0, 1.0, 7.0, 2.0});
  const Vec y = {1.0, -2.0, 3.5, 4.0, 0.25};
  Vec w(5);
  double mean = 0.0;
  for (std::size_t i = 0; i < 5; ++i) mean += (w[i] = y[i] / pop.prob[i]) / 5.0;
  double ss = 0.0;
  for (double v : w) ss += (v - mean) * (v - mean);
  for (std::size_t k : {4u, 5u, 100u})
    EXPECT_NEAR(ok(ht::local_mean_variance(y, pop.options(), k)), 5.0 / 4.0 * ss, 1e-9) << k;
}

TEST(LocalMeanVariance, MatchesABruteForceNeighbourSum) {
  // Integer grid coordinates make ties with the k-th distance common.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> coord(0, 6);
  std::uniform_real_distribution<double> unif(0.05, 1.0);
  for (std::size_t n : {2u, 9u, 60u}) {
    Vec prob(n), coords(2 * n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      prob[i] = unif(gen);
      coords[i] = coord(gen);
      coords[n + i] = coord(gen);
      y[i] = unif(gen) * 10.0;
    }
    const Population pop(prob, coords);
    for (std::size_t k : {1u, 2u, 4u}) {
      double expected = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        double t = y[j] / prob[j], c = 1.0;
        for (const std::size_t i : brute_force_neighbours(coords, n, j, k))
          t += y[i] / prob[i], c += 1.0;
        const double dev = y[j] / prob[j] - t / c;
        expected += c / (c - 1.0) * dev * dev;
      }
      EXPECT_NEAR(ok(ht::local_mean_variance(y, pop.options(3), k)), expected,
                  1e-10 * expected)
          << "n " << n << " k " << k;
    }
  }
}

TEST(LocalMeanVariance, EdgeCasesInTheirCheckOrder) {
  const Population four({0.5, 0.5, 0.5, 0.5}, {0.0, 1.0, 2.0, 3.0});
  auto no_data = four.options();
  no_data.spreading.reset();
  // An empty sample is NaN before anything else, even without data.
  EXPECT_TRUE(std::isnan(ok(ht::local_mean_variance(Vec{}, no_data, 1))));
  // A single unit has no neighbour: (1 / 0) * 0.
  const Population one({0.5}, {1.0});
  EXPECT_TRUE(std::isnan(ok(ht::local_mean_variance(Vec{2.0}, one.options(), 4))));
  EXPECT_EQ(fail(ht::local_mean_variance(Vec{1.0}, no_data, 1)), "option is none");

  const Vec three_probs = {0.5, 0.5, 0.5};
  auto short_prob = four.options();
  short_prob.probabilities = three_probs;
  // The data's rows against the probabilities, whatever the values.
  EXPECT_EQ(fail(ht::local_mean_variance(Vec{1, 2, 3, 4, 5}, short_prob, 1)),
            "invalid size: 4 must be 3");
  // More values than rows: the tree refuses the first missing row.
  EXPECT_EQ(fail(ht::local_mean_variance(Vec{1, 2, 3, 4, 5}, four.options(), 1)),
            "cannot access non-existing index 4");
  EXPECT_EQ(fail(ht::local_mean_variance(Vec{1, 2, 3}, four.options(), 1)),
            "invalid size: 3 must be 4");
  const Population bad({0.5, 1.5, kNan}, {0.0, 1.0, 2.0});
  EXPECT_EQ(fail(ht::local_mean_variance(Vec{1, 2, 3}, bad.options(), 1)),
            "invalid range: 1.5 must be in the closed range [0, 1]");
  // 0 and 1 pass; a probability of 0 makes w infinite and the sum follows.
  const Population edges({0.0, 1.0, 0.5}, {0.0, 1.0, 2.0});
  EXPECT_TRUE(std::isnan(ok(ht::local_mean_variance(Vec{1, 2, 3}, edges.options(), 1))));
}

TEST(LocalMeanForms, SumOfSquaredFormsIsTheEstimateWithTiedDistances) {
  // Integer grid coordinates: many tied distances, so the neighbour sets
  // include every unit tied with the k-th. Each form lists the unit first,
  // then the neighbours that a brute-force search finds.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> coord(0, 5);
  std::uniform_real_distribution<double> unif(0.05, 1.0);
  for (std::size_t n : {2u, 9u, 60u}) {
    Vec prob(n), coords(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      prob[i] = unif(gen);
      coords[i] = coord(gen);
      coords[n + i] = coord(gen);
    }
    const Population pop(prob, coords);
    for (std::size_t k : {1u, 3u, 70u}) {
      auto forms = ht::local_mean_forms(pop.options(3), k);
      ASSERT_TRUE(forms.ok()) << forms.error().to_string();
      ASSERT_EQ(forms->start.size(), n + 1);
      for (std::size_t j = 0; j < n; ++j) {
        const std::vector<std::size_t> expected_ids = brute_force_neighbours(coords, n, j, k);
        const std::size_t from = forms->start[j], to = forms->start[j + 1];
        ASSERT_EQ(forms->unit[from], j);
        std::vector<std::size_t> listed(forms->unit.begin() + from + 1, forms->unit.begin() + to);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected_ids) << "n " << n << " k " << k << " j " << j;
        // The coefficients of a form sum to 0: a constant w has no local deviation.
        double coef_sum = 0.0;
        for (std::size_t e = from; e < to; ++e) coef_sum += forms->coefficient[e];
        EXPECT_NEAR(coef_sum, 0.0, 1e-14);
      }
      for (int rep = 0; rep < 3; ++rep) {
        Vec y(n);
        for (double& v : y) v = unif(gen) * 10.0 - 3.0;
        double squares = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
          double f = 0.0;
          for (std::size_t e = forms->start[j]; e < forms->start[j + 1]; ++e)
            f += forms->coefficient[e] * (y[forms->unit[e]] / prob[forms->unit[e]]);
          squares += f * f;
        }
        const double v = ok(ht::local_mean_variance(y, pop.options(3), k));
        EXPECT_NEAR(squares, v, 1e-12 * v) << "n " << n << " k " << k;
      }
    }
  }
}

TEST(LocalMeanForms, ChecksAndTheSampleOfOne) {
  const Population four({0.5, 0.5, 0.5, 0.5}, {0.0, 1.0, 2.0, 3.0});
  auto no_data = four.options();
  no_data.spreading.reset();
  EXPECT_EQ(fail(ht::local_mean_forms(no_data, 1)), "option is none");
  const Vec three_probs = {0.5, 0.5, 0.5};
  auto short_prob = four.options();
  short_prob.probabilities = three_probs;
  EXPECT_EQ(fail(ht::local_mean_forms(short_prob, 1)), "invalid size: 4 must be 3");
  const Population bad({0.5, 1.5, kNan}, {0.0, 1.0, 2.0});
  EXPECT_EQ(fail(ht::local_mean_forms(bad.options(), 1)),
            "invalid range: 1.5 must be in the closed range [0, 1]");
  // One unit, no neighbour: one form whose coefficient is NaN, as the estimate is.
  const Population one({0.5}, {1.0});
  auto forms = ht::local_mean_forms(one.options(), 4);
  ASSERT_TRUE(forms.ok());
  ASSERT_EQ(forms->unit.size(), 1u);
  EXPECT_TRUE(std::isnan(forms->coefficient[0]));
}

namespace {

// Counts its ticks and throws at tick `throw_at` (0: never). A ticker only:
// the estimators have no random source.
class ScriptedPoll : public ovisk_utils::Ticker {
 public:
  explicit ScriptedPoll(std::size_t throw_at = 0) : throw_at_(throw_at) {}
  void tick() override {
    if (++ticks_ == throw_at_) throw std::runtime_error("interrupted");
  }
  std::size_t ticks() const { return ticks_; }

 private:
  std::size_t throw_at_;
  std::size_t ticks_ = 0;
};

Population scattered_population(std::size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> unif(0.05, 1.0);
  Vec prob(n), coords(2 * n);
  for (double& p : prob) p = unif(gen);
  for (double& c : coords) c = std::floor(unif(gen) * 20.0);  // ties on a grid
  return Population(std::move(prob), std::move(coords));
}

Vec scattered_values(std::size_t n) {
  Vec y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>((i * 37) % 11) - 4.0;
  return y;
}

// The ticks of the tree build alone, for the sample positions of `pop`.
std::size_t build_ticks(const Population& pop, std::size_t bucket_size) {
  ScriptedPoll poll;
  std::vector<std::size_t> ids(pop.prob.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  auto tree = ovisk_utils::Node::new_(pop.data, bucket_size, ovisk_utils::midpoint_slide,
                                      std::move(ids), &poll);
  EXPECT_TRUE(tree.ok());
  return poll.ticks();
}

}  // namespace

TEST(LocalMeanTicks, TheQueriesTickBeforeEverySixteenthUnitAndTheResultsAreTheSame) {
  // Sizes around the multiples of kQueriesPerTick: a tick is due before
  // units 0, 16, 32, ... so n units give ceil(n / 16) query ticks.
  ASSERT_EQ(ht::kQueriesPerTick, 16u);
  for (const std::size_t n : {1u, 2u, 15u, 16u, 17u, 32u, 33u, 5000u}) {
    SCOPED_TRACE(n);
    const Population pop = scattered_population(n);
    const Vec y = scattered_values(n);
    const std::size_t query_ticks = (n + 15) / 16;
    const std::size_t build = build_ticks(pop, 3);

    ScriptedPoll poll;
    auto ticked = ht::local_mean_variance(y, pop.options(3), 4, &poll);
    auto plain = ht::local_mean_variance(y, pop.options(3), 4);
    ASSERT_TRUE(ticked.ok() && plain.ok());
    // Bit for bit, NaN (a sample of one) included.
    EXPECT_EQ(std::isnan(*plain), n == 1);
    if (n > 1) {
      EXPECT_EQ(*ticked, *plain);
    }
    EXPECT_EQ(poll.ticks(), build + query_ticks);

    ScriptedPoll form_poll;
    auto forms_ticked = ht::local_mean_forms(pop.options(3), 4, &form_poll);
    auto forms_plain = ht::local_mean_forms(pop.options(3), 4);
    ASSERT_TRUE(forms_ticked.ok() && forms_plain.ok());
    EXPECT_EQ(forms_ticked->start, forms_plain->start);
    EXPECT_EQ(forms_ticked->unit, forms_plain->unit);
    if (n > 1) {
      EXPECT_EQ(forms_ticked->coefficient, forms_plain->coefficient);
    }
    EXPECT_EQ(form_poll.ticks(), build + query_ticks);
  }
}

TEST(LocalMeanTicks, APollThatInterruptsAfterKTicksEndsTheEstimate) {
  // Every tick of the build and of the queries can end the run; one tick
  // past the last lets it finish with the plain result.
  const std::size_t n = 40;
  const Population pop = scattered_population(n);
  const Vec y = scattered_values(n);
  const std::size_t total = build_ticks(pop, 3) + (n + 15) / 16;
  const double plain = ok(ht::local_mean_variance(y, pop.options(3), 2));
  for (std::size_t k = 1; k <= total; ++k) {
    ScriptedPoll poll(k);
    EXPECT_THROW((void)ht::local_mean_variance(y, pop.options(3), 2, &poll), std::runtime_error)
        << "tick " << k;
    EXPECT_EQ(poll.ticks(), k);
    ScriptedPoll form_poll(k);
    EXPECT_THROW((void)ht::local_mean_forms(pop.options(3), 2, &form_poll), std::runtime_error)
        << "tick " << k;
  }
  ScriptedPoll late(total + 1);
  EXPECT_EQ(ok(ht::local_mean_variance(y, pop.options(3), 2, &late)), plain);
  EXPECT_EQ(late.ticks(), total);
  // Errors found before the tree is built come back as values, with no tick.
  auto no_data = pop.options(3);
  no_data.spreading.reset();
  ScriptedPoll unused(1);
  EXPECT_EQ(fail(ht::local_mean_variance(y, no_data, 2, &unused)), "option is none");
  EXPECT_EQ(unused.ticks(), 0u);
}
