/*
 * Checks two measures of how evenly a sample spreads over a population, one built on shares of
 * probability and one on a quadratic form. Small cases are compared with values worked out by
 * hand, and larger random ones with slow reference versions that scan the whole sample for each
 * unit's nearest entries. Results pass through one helper that unwraps a number and another that
 * turns the outcome into text, so that values and error messages can both be compared directly.
 * The generators have fixed seeds, so the random cases draw the same numbers on each run with a
 * given standard library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "design_fixtures.h"
#include "ovisk_estimate/spatial_balance.h"
#include "ovisk_utils/matrix.h"

namespace sb = ovisk_estimate::spatial_balance;
using ovisk_utils::Matrix;
using testing_support::Population;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using Measure = ovisk_utils::Result<double, ovisk_pikset::SamplingError> (*)(
    std::span<const std::size_t>, const ovisk_pikset::SampleOptions&);

// An error is recorded as a test failure before NaN is returned, so a test that expects NaN as a
// value still fails when the call returned an error instead.
double ok(const ovisk_utils::Result<double, ovisk_pikset::SamplingError>& r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return kNan;
  }
  return *r;
}

std::string fail(const ovisk_utils::Result<double, ovisk_pikset::SamplingError>& r) {
  return r.ok() ? "no error" : r.error().to_string();
}

// The sample entries (positions in `sample`) at the smallest distance from
// population unit i.
std::vector<std::size_t> nearest_positions(const Matrix& data, const Ids& sample, std::size_t i) {
  Vec point = data.row(i);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t s : sample) best = std::min(best, data.distance_to_row(point, s));
  std::vector<std::size_t> out;
  // Exact equality finds the ties because this pass repeats the very calls that produced the
  // minimum. Positions are returned rather than ids, so callers can index their per-entry sums
  // with them.
  for (std::size_t k = 0; k < sample.size(); ++k)
    if (data.distance_to_row(point, sample[k]) == best) out.push_back(k);
  return out;
}

// Each unit's probability is split equally among its nearest sample entries, and the result is the
// mean squared deviation of the sums from 1. The ids must be distinct: a repeated one would tie
// with itself and split its share over two sums, whereas the tested function keeps one.
double brute_voronoi(const Population& pop, const Ids& sample) {
  Vec v(sample.size(), 0.0);
  for (std::size_t i = 0; i < pop.prob.size(); ++i) {
    const auto nn = nearest_positions(pop.data, sample, i);
    for (std::size_t k : nn) v[k] += pop.prob[i] / double(nn.size());
  }
  double b = 0.0;
  for (double x : v) b += (x - 1.0) * (x - 1.0);
  return b / double(sample.size());
}

// Solves G h = b by Gaussian elimination with partial pivoting.
Vec solve(std::vector<Vec> g, Vec b) {
  // Both arguments are copies, so the elimination can overwrite them while the caller's matrix
  // stays intact for the next right-hand side. The matrix must be nonsingular, since each pivot is
  // a divisor.
  const std::size_t m = b.size();
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::abs(g[r][c]) > std::abs(g[piv][c])) piv = r;
    std::swap(g[c], g[piv]);
    std::swap(b[c], b[piv]);
    // Rows above the pivot are cleared as well as those below, which leaves a diagonal matrix and
    // makes back substitution unnecessary.
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      const double f = g[r][c] / g[c][c];
      for (std::size_t k = c; k < m; ++k) g[r][k] -= f * g[c][k];
      b[r] -= f * b[c];
    }
  }
  for (std::size_t c = 0; c < m; ++c) b[c] /= g[c][c];
  return b;
}

// Distinct sampled ids.
double brute_local(const Population& pop, const Ids& sample) {
  const std::size_t big_n = pop.prob.size(), p = pop.data.ncol(), m = p + 1;
  // The appended 1 lets the form see counts as well as coordinates. It also makes a shift of a
  // column a linear map of these vectors, which leaves the quadratic form unchanged.
  auto z = [&](std::size_t i) {
    Vec v = pop.data.row(i);
    v.push_back(1.0);
    return v;
  };
  std::vector<Vec> b;
  for (std::size_t s : sample) {
    Vec v = z(s);
    // A probability of 0.25 gives the factor 3, and a probability of 1 gives 0. Zero is not
    // allowed here, as it is the divisor.
    for (double& x : v) x *= (1.0 - pop.prob[s]) / pop.prob[s];
    b.push_back(v);
  }
  std::vector<Vec> g(m, Vec(m, 0.0));
  for (std::size_t i = 0; i < big_n; ++i) {
    const Vec zi = z(i);
    for (std::size_t r = 0; r < m; ++r)
      for (std::size_t c = 0; c < m; ++c) g[r][c] += zi[r] * zi[c];
    // The skip comes after the matrix update because the matrix sums over the whole population,
    // while only unsampled units are subtracted from their nearest entries. With two nearest
    // entries, each loses half of the unit's vector.
    if (std::find(sample.begin(), sample.end(), i) != sample.end()) continue;
    const auto nn = nearest_positions(pop.data, sample, i);
    for (std::size_t k : nn)
      for (std::size_t l = 0; l < m; ++l) b[k][l] -= zi[l] / double(nn.size());
  }
  double total = 0.0;
  for (const Vec& bs : b) {
    const Vec h = solve(g, bs);
    for (std::size_t l = 0; l < m; ++l) total += bs[l] * h[l];
  }
  return std::sqrt(total / double(big_n));
}

}  // namespace

TEST(SpatialBalance, VoronoiClosedForms) {
  const Population line({0.5, 0.6, 0.5, 0.9}, {0.0, 1.0, 2.0, 10.0});
  // The whole population, distinct positions: the mean of (pi - 1)^2.
  EXPECT_NEAR(ok(sb::voronoi(Ids{3, 0, 1, 2}, line.options())), (0.25 + 0.16 + 0.25 + 0.01) / 4,
              1e-15);
  // One sampled unit collects every pi.
  EXPECT_NEAR(ok(sb::voronoi(Ids{2}, line.options())), 1.5 * 1.5, 1e-15);
  // Unit 1 lies halfway between 0 and 2 and gives each half of its 0.6:
  // v = (0.8, 0.8 + 0.9).
  EXPECT_NEAR(ok(sb::voronoi(Ids{0, 2}, line.options())), (0.04 + 0.49) / 2, 1e-15);
  // A repeated id keeps one sum that collects both listings' shares
  // (0.5 + 2/3 of 0.6), while the mean counts three listings.
  EXPECT_NEAR(ok(sb::voronoi(Ids{0, 0, 2}, line.options())),
              (std::pow(0.9 - 1.0, 2) + std::pow(0.2 + 0.5 + 0.9 - 1.0, 2)) / 3, 1e-15);
  // Each unit is its own nearest entry and brings exactly 1, so the deviations vanish without
  // rounding and exact comparison is possible.
  const Population ones({1.0, 1.0, 1.0}, {0.0, 4.0, 1.0});
  EXPECT_EQ(ok(sb::voronoi(Ids{0, 1, 2}, ones.options())), 0.0);
}

TEST(SpatialBalance, LocalWorkedExample) {
  // x = 0, 1, 2, 3, all pi = 0.5, sample {0, 3}: b_0 = (0, 1) - (1, 1) and
  // b_3 = (3, 1) - (2, 1); G = [14 6; 6 4], det 20, so each quadratic form
  // is 4 / 20 and the measure sqrt(0.4 / 4).
  const Population line({0.5, 0.5, 0.5, 0.5}, {0.0, 1.0, 2.0, 3.0});
  EXPECT_NEAR(ok(sb::local(Ids{0, 3}, line.options())), std::sqrt(0.1), 1e-14);
}

TEST(SpatialBalance, LocalWholePopulationAtProbabilityOneIsZero) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  Vec coords(40);
  for (double& c : coords) c = unif(gen);
  // The 40 coordinates form two columns for 20 units. With every probability 1 the factor (1 - pi)
  // / pi is 0, and no unsampled unit is left to subtract, so the result is exactly zero.
  const Population pop(Vec(20, 1.0), coords);
  Ids all(20);
  for (std::size_t i = 0; i < 20; ++i) all[i] = i;
  EXPECT_EQ(ok(sb::local(all, pop.options())), 0.0);
}

TEST(SpatialBalance, BothMeasuresMatchBruteForceWithTies) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> grid(0, 7);
  std::uniform_real_distribution<double> unif(0.05, 0.95);
  for (std::size_t big_n : {12u, 80u, 400u}) {
    Vec prob(big_n), coords(2 * big_n);
    for (double& p : prob) p = unif(gen);
    // Coordinates are whole numbers from 0 to 7, plus 0.25 about half the time. That allows 16
    // values per axis and 256 positions, so 400 units must share some; quarters are exact in
    // binary, so equal offsets do not differ by rounding.
    for (double& c : coords) c = grid(gen) + 0.25 * (unif(gen) < 0.5);
    const Population pop(prob, coords);
    Ids sample;
    // Ids are collected in descending order, so the measures cannot rely on a sorted sample. The
    // draws span 0.05 to 0.95, so a unit is taken with probability 0.25 / 0.9, about 0.28.
    for (std::size_t i = big_n; i-- > 0;)
      if (unif(gen) < 0.3) sample.push_back(i);
    // The reference values do not depend on the bucket size, so each size must give the same
    // answer, including 40, which exceeds the smallest population.
    for (std::size_t bucket : {1u, 4u, 40u}) {
      EXPECT_NEAR(ok(sb::voronoi(sample, pop.options(bucket))), brute_voronoi(pop, sample), 1e-12)
          << big_n << " bucket " << bucket;
      const double expected = brute_local(pop, sample);
      EXPECT_NEAR(ok(sb::local(sample, pop.options(bucket))), expected, 1e-9 * expected)
          << big_n << " bucket " << bucket;
    }
  }
}

TEST(SpatialBalance, ErrorsInTheirCheckOrder) {
  const Population line({0.5, 0.5, 0.5, 0.5}, {0.0, 1.0, 2.0, 3.0});
  auto eps_one = line.options();
  eps_one.eps = 1.0;
  auto eps_neg = line.options();
  eps_neg.eps = -0.5;
  auto no_data = line.options();
  no_data.spreading.reset();
  const Vec three = {0.5, 0.5, 0.5};
  auto short_prob = line.options();
  short_prob.probabilities = three;
  // Several rows hold more than one fault, and the expected message shows which check comes first.
  // In the first row the sample also has a duplicate and an id out of range, yet the eps message
  // is expected.
  struct Case {
    const char* name;
    Ids sample;
    ovisk_pikset::SampleOptions options;
    const char* voronoi;
    const char* local;
  } cases[] = {
      {"eps 1", {0, 0, 9}, eps_one, "invalid value: 1 cannot be 1", "invalid value: 1 cannot be 1"},
      {"eps < 0", {0}, eps_neg, "invalid range: -0.5 must be in the closed range [0, 1]",
       "invalid range: -0.5 must be in the closed range [0, 1]"},
      {"no data", {9}, no_data, "option is none", "option is none"},
      {"rows", {9}, short_prob, "invalid size: 4 must be 3", "invalid size: 4 must be 3"},
      // The first id that is not a row, in sample order, before duplicates.
      {"ghost", {0, 0, 7, 5}, line.options(), "cannot access non-existing index 7",
       "cannot access non-existing index 7"},
      {"repeated", {2, 0, 2}, line.options(), "no error", "slice contains duplicate elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail(sb::voronoi(c.sample, c.options)), c.voronoi) << c.name;
    EXPECT_EQ(fail(sb::local(c.sample, c.options)), c.local) << c.name;
  }
  // An empty sample gives NaN once the checks have passed.
  for (Measure measure : {&sb::voronoi, &sb::local}) {
    EXPECT_TRUE(std::isnan(ok(measure(Ids{}, line.options()))));
    // Missing data is still reported for an empty sample, so emptiness must not return early.
    EXPECT_EQ(fail(measure(Ids{}, no_data)), "option is none");
  }
}

TEST(SpatialBalance, LocalIsUnchangedByShiftsAndRescaling) {
  // Map coordinates in metres (a northing of 6.5e6 in SWEREF 99 TM or UTM)
  // made the uncentred moment matrix singular in floating point; the measure
  // is invariant under affine maps of the columns that keep the neighbours.
  std::mt19937 gen(21);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  const std::size_t big_n = 300;
  Vec prob(big_n), coords(2 * big_n);
  for (double& p : prob) p = 0.05 + 0.2 * unif(gen);
  for (double& c : coords) c = unif(gen);
  Ids sample;
  for (std::size_t i = 0; i < big_n; ++i)
    if (unif(gen) < prob[i]) sample.push_back(i);
  const double base = ok(sb::local(sample, Population(prob, coords).options(10)));
  // Stops here if the base is not finite, since the comparisons below use it both as the target
  // and to scale the tolerance.
  ASSERT_TRUE(std::isfinite(base));
  struct Map { double scale, east, north; };
  for (const Map& map : {Map{1.0, 0.0, 6.5e6}, Map{1.0, 1e7, 1e7}, Map{1e4, 5e5, 6.5e6},
                         Map{1e-3, 0.0, 0.0}, Map{2.5e3, -1e7, 0.0}}) {
    Vec moved(coords);
    for (std::size_t i = 0; i < big_n; ++i) {
      // Both columns share one scale, because different scales could change which sampled unit is
      // nearest. The first big_n entries are one column and the rest the other.
      moved[i] = map.scale * coords[i] + map.east;
      moved[big_n + i] = map.scale * coords[big_n + i] + map.north;
    }
    EXPECT_NEAR(ok(sb::local(sample, Population(prob, moved).options(10))), base, 1e-9 * base)
        << map.scale << " " << map.east << " " << map.north;
  }
}
