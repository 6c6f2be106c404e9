#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ovisk_pikset/joint_inclusion.h"

namespace ji = ovisk_pikset::joint_inclusion;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

// The joint inclusion matrix of a design over N units from the probability
// of every subset (bit i of the mask: unit i in), normalised here.
Vec enumerate(std::size_t N, const std::function<double(unsigned)>& weight) {
  Vec joint(N * N, 0.0);
  double total = 0.0;
  for (unsigned s = 0; s < (1u << N); ++s) total += weight(s);
  for (unsigned s = 0; s < (1u << N); ++s) {
    const double w = weight(s) / total;
    for (std::size_t a = 0; a < N; ++a)
      for (std::size_t b = 0; b < N; ++b)
        if ((s >> a & 1u) && (s >> b & 1u)) joint[a + b * N] += w;
  }
  return joint;
}

double poisson_weight(const Vec& p, unsigned s) {
  double w = 1.0;
  for (std::size_t i = 0; i < p.size(); ++i) w *= (s >> i & 1u) ? p[i] : 1.0 - p[i];
  return w;
}

int size_of(unsigned s) { return __builtin_popcount(s); }

// Sampford's draw: a Poisson sample t of n - 1 units, then j with chance
// p_j / sum(p), accepted when j is not in t.
double sampford_weight(const Vec& p, unsigned s, int n) {
  if (size_of(s) != n) return 0.0;
  double sum = 0.0;
  for (double v : p) sum += v;
  double w = 0.0;
  for (std::size_t j = 0; j < p.size(); ++j)
    if (s >> j & 1u) w += poisson_weight(p, s & ~(1u << j)) * p[j] / sum;
  return w;
}

Ids all_units(std::size_t N) {
  Ids u(N);
  for (std::size_t i = 0; i < N; ++i) u[i] = i;
  return u;
}

void expect_close(const Vec& got, const Vec& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << label << " " << k;
}

template <class R>
Vec value(R r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  if constexpr (requires { r.value().has_value(); }) {
    if (!r.value().has_value()) {
      ADD_FAILURE() << "no accepted sample";
      return {};
    }
    return *r.value();
  } else {
    return r.value();
  }
}

}  // namespace

TEST(JointInclusion, RejectiveDesignsMatchTheEnumerationOfEverySample) {
  const std::vector<Vec> cases = {
      {0.2, 0.7, 0.45, 0.9, 0.35, 0.6, 0.05},
      {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
      {1.0, 0.0, 0.4, 0.6, 0.3, 0.7, 0.5, 0.5},
      {0.999, 0.001, 0.5, 0.25, 0.75, 0.5},
  };
  int sampford_cases = 0;
  for (const Vec& p : cases) {
    const std::size_t N = p.size();
    double certain_sum = 0.0, free_sum = 0.0;
    for (double v : p) (v == 1.0 ? certain_sum : free_sum) += v;
    for (int n = 1; n + 1 < static_cast<int>(N); ++n) {
      bool possible = true;
      int certain = 0, positive = 0;
      for (double v : p) {
        certain += v == 1.0;
        positive += v > 0.0;
      }
      possible = n >= certain && n <= positive;
      if (!possible) continue;
      const std::string label = "N " + std::to_string(N) + " n " + std::to_string(n);
      expect_close(value(ji::conditional_poisson(p, all_units(N), static_cast<std::size_t>(n))),
                   enumerate(N, [&](unsigned s) {
                     return size_of(s) == n ? poisson_weight(p, s) : 0.0;
                   }),
                   "conditional Poisson " + label);
    }
    // Sampford's design with the probabilities scaled to whole sums.
    for (int n = 2; n + 1 < static_cast<int>(N); ++n) {
      Vec q = p;
      bool fits = true;
      for (double& v : q) {
        if (v > 0.0 && v < 1.0) v = v * (n - certain_sum) / free_sum;
        fits = fits && v <= 1.0;
      }
      if (!fits) continue;
      double s2 = 0.0;
      for (double v : q) s2 += v;
      if (std::fabs(s2 - n) > 1e-12) continue;
      ++sampford_cases;
      expect_close(value(ji::sampford(q, all_units(N), static_cast<std::size_t>(n))),
                   enumerate(N, [&](unsigned s) { return sampford_weight(q, s, n); }),
                   "Sampford N " + std::to_string(N) + " n " + std::to_string(n));
    }
  }
  // The scaling above keeps a few sizes per population: the loop is not empty.
  EXPECT_GT(sampford_cases, 3);
}

TEST(JointInclusion, UnitsGiveTheRowsAndColumnsOfTheWholeMatrixInTheirOrder) {
  const Vec p = {0.2, 0.7, 0.45, 0.9, 0.35, 0.6, 0.05, 0.75};
  const Ids units = {6, 1, 4, 0};
  const std::size_t N = p.size(), m = units.size();
  const Vec whole = value(ji::sampford(p, all_units(N), 4));
  const Vec part = value(ji::sampford(p, units, 4));
  const Vec cp_whole = value(ji::conditional_poisson(p, all_units(N), 3));
  const Vec cp_part = value(ji::conditional_poisson(p, units, 3));
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) {
      EXPECT_NEAR(part[a + b * m], whole[units[a] + units[b] * N], 1e-15);
      EXPECT_NEAR(cp_part[a + b * m], cp_whole[units[a] + units[b] * N], 1e-15);
      // Exactly symmetric.
      EXPECT_EQ(part[a + b * m], part[b + a * m]);
    }
  }
  // Sampford's inclusion probabilities are p itself.
  for (std::size_t a = 0; a < N; ++a) EXPECT_NEAR(whole[a + a * N], p[a], 1e-15);
}

TEST(JointInclusion, SystematicIsTheLengthOfTheStartsThatHitBoth) {
  // Cumulated sums 0, .5, 1, 1.5, 2: units 0 and 2 share every start in
  // [0, .5], units 1 and 3 every start in [.5, 1].
  const Vec half = {0.5, 0.5, 0.5, 0.5};
  const Vec got = value(ji::systematic(half, all_units(4)));
  const Vec want = {0.5, 0, 0.5, 0, 0, 0.5, 0, 0.5, 0.5, 0, 0.5, 0, 0, 0.5, 0, 0.5};
  EXPECT_EQ(got, want);
  // A unit that wraps round 1: [0.7, 1.3] is the starts in [0.7, 1) and
  // [0, 0.3]; with the unit [0.1, 0.7] it shares [0.1, 0.3].
  const Vec wrap = {0.1, 0.6, 0.6};
  const Vec w = value(ji::systematic(wrap, Ids{1, 2}));
  EXPECT_NEAR(w[1], 0.2, 1e-15);
  EXPECT_NEAR(w[3], 0.6, 1e-15);
}

TEST(JointInclusion, SystematicUnitAtOneStaysAProbability) {
  // Regression: cumulated sums 1.57 and fl(1.57 + 1) lie 1 + 2^-52 apart, and
  // the unit at 1 came out with probability above 1.
  const Vec p = {0.48, 0.60, 0.49, 1.0};
  const Vec got = value(ji::systematic(p, all_units(4)));
  for (double v : got) EXPECT_LE(v, 1.0);
  EXPECT_EQ(got[3 + 3 * 4], 1.0);
  for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(got[a + 3 * 4], p[a], 1e-15);
}

TEST(JointInclusion, InputErrorsAreValues) {
  const Vec p = {0.2, 0.4, 0.6, 0.8};
  EXPECT_EQ(ji::poisson(p, Ids{0, 4}).error().to_string(),
            "invalid range: 4 must be in the closed range [0, 3]");
  EXPECT_EQ(ji::systematic(p, Ids{1, 1}).error().to_string(),
            "slice contains duplicate elements");
  EXPECT_EQ(ji::conditional_poisson(p, Ids{0}, 4).error().to_string(),
            "invalid range: 4 must be in the closed range [0, 3]");
  EXPECT_EQ(ji::conditional_poisson(Vec{1, 1, 0.5, 0}, Ids{0}, 1).error().to_string(),
            "invalid range: 1 must be in the closed range [2, 3]");
  EXPECT_EQ(ji::sampford(Vec{0.5, 1.5}, Ids{0}, 2).error().to_string(),
            "invalid range: 1.5 must be in the closed range [0, 1]");
  EXPECT_EQ(ji::conditional_poisson(Vec{}, Ids{}, 0).error().to_string(),
            "invalid value: 0 cannot be 0");
  // As many units at 1 as the sample holds: Sampford's design accepts nothing.
  auto none = ji::sampford(Vec{1, 1, 0, 0}, Ids{0, 1}, 2);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
}
