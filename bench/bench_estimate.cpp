// Timings of the estimators on uniform random points in the unit square.
//
//   bench_estimate [repeats]
//
// Prints one line per estimator and size: the best of `repeats` runs in
// seconds (tree build included) and that time per N log2 n unit queries, in
// nanoseconds, which stays roughly flat when the cost grows as N log n.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "ovisk_estimate/horvitz_thompson.h"
#include "ovisk_estimate/nearest_neighbour.h"
#include "ovisk_estimate/spatial_balance.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/matrix.h"

namespace {

using ovisk_utils::Matrix;

Matrix uniform_points(std::size_t n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::vector<double> coords(2 * n);
  for (double& c : coords) c = unif(gen);
  return Matrix(std::move(coords), n);
}

// n distinct ids out of N, in random order.
std::vector<std::size_t> random_sample(std::size_t big_n, std::size_t n, std::mt19937_64& gen) {
  std::vector<std::size_t> ids(big_n);
  std::iota(ids.begin(), ids.end(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, big_n - 1);
    std::swap(ids[i], ids[pick(gen)]);
  }
  ids.resize(n);
  return ids;
}

double best_seconds(int repeats, const std::function<double()>& run, double& value) {
  double best = INFINITY;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    value = run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void report(const char* name, std::size_t queries, std::size_t n, double seconds, double value) {
  const double per = seconds * 1e9 / (double(queries) * std::log2(double(n)));
  std::printf("%-24s queries %8zu  n %7zu  %8.3f s  %6.1f ns/(q log2 n)  value %.6g\n", name,
              queries, n, seconds, per, value);
}

double value_of(const ovisk_utils::Result<double, ovisk_pikset::SamplingError>& r) {
  if (!r.ok()) {
    std::fprintf(stderr, "error: %s\n", r.error().to_string().c_str());
    std::exit(1);
  }
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  std::mt19937_64 gen(2024);

  // Spatial balance: N population queries against a tree of n sampled units.
  for (std::size_t big_n : {100000u, 1000000u}) {
    const Matrix data = uniform_points(big_n, gen);
    for (std::size_t n : {1000u, 10000u}) {
      const std::vector<double> prob(big_n, double(n) / double(big_n));
      ovisk_pikset::SampleOptions options;
      options.probabilities = prob;
      options.set_spreading(data);
      const auto sample = random_sample(big_n, n, gen);
      double v = 0.0;
      double s = best_seconds(repeats, [&] {
        return value_of(ovisk_estimate::spatial_balance::voronoi(sample, options));
      }, v);
      report("spatial_balance voronoi", big_n, n, s, v);
      s = best_seconds(repeats, [&] {
        return value_of(ovisk_estimate::spatial_balance::local(sample, options));
      }, v);
      report("spatial_balance local", big_n, n, s, v);
    }
  }

  // Local mean variance: n queries (k = 4) against a tree of the n units.
  for (std::size_t n : {10000u, 100000u}) {
    const Matrix data = uniform_points(n, gen);
    std::vector<double> prob(n, 0.1), y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = data.at(i, 0) + std::sin(3.0 * data.at(i, 1));
    ovisk_pikset::SampleOptions options;
    options.probabilities = prob;
    options.set_spreading(data);
    double v = 0.0;
    const double s = best_seconds(repeats, [&] {
      return value_of(ovisk_estimate::horvitz_thompson::local_mean_variance(y, options, 4));
    }, v);
    report("local_mean_variance k=4", n, n, s, v);
  }

  // Nearest neighbour: N population queries against a tree of n sampled units.
  {
    const std::size_t big_n = 1000000, n = 1000;
    const Matrix data = uniform_points(big_n, gen);
    const auto sample = random_sample(big_n, n, gen);
    std::vector<double> y(n);
    for (std::size_t j = 0; j < n; ++j) y[j] = data.at(sample[j], 0);
    double v = 0.0;
    const double s = best_seconds(repeats, [&] {
      return value_of(ovisk_estimate::nearest_neighbour::nearest_neighbour(y, sample, data));
    }, v);
    report("nearest_neighbour", big_n, n, s, v);
  }
  return 0;
}
