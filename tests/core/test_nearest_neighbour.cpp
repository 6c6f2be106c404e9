#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ovisk_estimate/nearest_neighbour.h"
#include "ovisk_utils/matrix.h"

using ovisk_estimate::nearest_neighbour::nearest_neighbour;
using ovisk_utils::Matrix;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

double ok(const ovisk_utils::Result<double, ovisk_pikset::SamplingError>& r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return std::numeric_limits<double>::quiet_NaN();
  }
  return *r;
}

std::string fail(const ovisk_utils::Result<double, ovisk_pikset::SamplingError>& r) {
  return r.ok() ? "no error" : r.error().to_string();
}

// Every population unit to all sample entries at its smallest distance.
double brute_force(const Vec& y, const Ids& sample, const Matrix& data) {
  Vec weight(data.nrow(), 0.0);
  Vec point(data.ncol());
  for (std::size_t i = 0; i < data.nrow(); ++i) {
    data.row_into(i, point);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t s : sample) best = std::min(best, data.distance_to_row(point, s));
    Ids nearest;
    for (std::size_t s : sample)
      if (data.distance_to_row(point, s) == best) nearest.push_back(s);
    for (std::size_t s : nearest) weight[s] += 1.0 / double(nearest.size());
  }
  double total = 0.0;
  for (std::size_t j = 0; j < sample.size(); ++j) total += y[j] * weight[sample[j]];
  return total;
}

}  // namespace

TEST(NearestNeighbour, MatchesBruteForceAssignmentOnRandomPoints) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> grid(0, 9);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  for (std::size_t big_n : {1u, 30u, 500u}) {
    for (bool on_grid : {true, false}) {
      Vec coords(2 * big_n);
      for (double& c : coords) c = on_grid ? grid(gen) : unif(gen);
      const Matrix data(coords, big_n);
      Ids sample;
      for (std::size_t i = 0; i < big_n; ++i)
        if (unif(gen) < 0.2 || i == big_n / 2) sample.push_back(i);
      Vec y(sample.size());
      for (double& v : y) v = unif(gen) * 5.0;
      EXPECT_NEAR(ok(nearest_neighbour(y, sample, data)), brute_force(y, sample, data),
                  1e-9 * big_n)
          << big_n << (on_grid ? " on a grid" : " uniform");
    }
  }
}

TEST(NearestNeighbour, ClosedForms) {
  const Matrix line(Vec{0.0, 1.0, 2.0, 3.0, 4.0}, 5);
  // One sampled unit receives every population unit.
  EXPECT_DOUBLE_EQ(ok(nearest_neighbour(Vec{2.5}, Ids{3}, line)), 12.5);
  // Unit 2 lies halfway between 1 and 3: weights 2.5 and 2.5.
  EXPECT_DOUBLE_EQ(ok(nearest_neighbour(Vec{1.0, 10.0}, Ids{1, 3}, line)), 27.5);
  // Two sampled units at the same position share everything nearest to it.
  const Matrix twin(Vec{0.0, 0.0, 1.0, 5.0}, 4);
  EXPECT_DOUBLE_EQ(ok(nearest_neighbour(Vec{1.0, 3.0, 7.0}, Ids{0, 1, 3}, twin)),
                   1.5 * 1.0 + 1.5 * 3.0 + 7.0);
  // An id listed twice is two equally near entries: each listing gets half of
  // every share, so the id's weight is what it would be listed once, counted
  // at both positions.
  EXPECT_DOUBLE_EQ(ok(nearest_neighbour(Vec{1.0, 1.0, 10.0}, Ids{1, 1, 4}, line)),
                   3.0 + 3.0 + 20.0);
  // Tied with another sampled unit, the two listings take two of three shares.
  EXPECT_DOUBLE_EQ(ok(nearest_neighbour(Vec{3.0, 3.0, 3.0}, Ids{1, 1, 3}, line)),
                   3.0 * (1.0 + 1.0 + 2.0 / 3.0) * 2.0 + 3.0 * (1.0 / 3.0 + 2.0));
}

TEST(NearestNeighbour, ErrorsComeBeforeAnyBuild) {
  const Matrix line(Vec{0.0, 1.0, 2.0, 3.0}, 4);
  EXPECT_EQ(fail(nearest_neighbour(Vec{1, 2, 3}, Ids{0, 9}, line)), "invalid size: 3 must be 2");
  // The bound names the largest valid id.
  EXPECT_EQ(fail(nearest_neighbour(Vec{1, 2}, Ids{5, 1}, line)),
            "invalid range: 5 must be in the closed range [0, 3]");
  EXPECT_EQ(fail(nearest_neighbour(Vec{1}, Ids{4}, line)),
            "invalid range: 4 must be in the closed range [0, 3]");
  EXPECT_TRUE(std::isnan(ok(nearest_neighbour(Vec{}, Ids{}, line))));
}
