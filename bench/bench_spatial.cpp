// Timings of the spatially balanced and pivotal designs on uniform random
// points in the unit square, equal probabilities n / N with n = N / 10.
//
//   bench_spatial [bucket_size] [design]
//
// Prints one line per design and population size: seconds for one sample
// (tree build included) and the sample size as a check.
//
// The "tied" rows put the units on ten points (i, i), N / 10 units at each,
// as in a frame of plots that share their stand's coordinates. lpm_1 and
// lpm_1s there, bucket size 10, one core of a shared machine (Dec 2026):
//
//   design             N   before    after
//   lpm_1 tied     20000     99 s   0.12 s
//   lpm_1s tied    20000     90 s   0.10 s
//   lpm_1 tied    200000        -    8.8 s
//   lpm_1s tied   200000        -    9.3 s
//
// Before, each candidate's mutual check listed all units at its point, so a
// pair cost (units at the point)^2 steps; now a pair costs one pass over the
// units at its point. The samples are the same.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fast_random.h"
#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"

namespace {

using bench::FastRandom;

using Design = ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> (*)(
    ovisk_utils::RandomSource&, const ovisk_pikset::SampleOptions&);

struct Run {
  const char* name;
  Design design;
  bool spatial;
  std::vector<std::size_t> sizes;
  // The units on ten points instead of uniform in the square.
  bool tied = false;
};

void time_design(const Run& run, std::size_t n_units, std::size_t bucket_size) {
  FastRandom random(12345 + n_units);
  const std::vector<double> prob(n_units, 0.1);
  std::vector<double> coords;
  if (run.spatial) {
    coords.resize(2 * n_units);
    for (double& x : coords) x = random.uniform();
    if (run.tied)
      for (std::size_t i = 0; i < n_units; ++i)
        coords[i] = coords[n_units + i] = static_cast<double>(i * 10 / n_units);
  }
  const ovisk_utils::Matrix data(std::move(coords), n_units);
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  if (run.spatial) {
    options.spreading = data;
    options.bucket_size = bucket_size;
    options.split_method = ovisk_utils::midpoint_slide;
  }
  const auto start = std::chrono::steady_clock::now();
  auto sample = run.design(random, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sample.ok()) {
    std::printf("%-12s %9zu  failed: %s\n", run.name, n_units, sample.error().to_string().c_str());
    return;
  }
  std::printf("%-12s %9zu  %9.3f s  n = %zu\n", run.name, n_units, seconds, sample->size());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bucket_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const std::string only = argc > 2 ? argv[2] : "";
  const Run runs[] = {
      {"lpm_2", ovisk_pikset::lpm_2, true, {10000, 100000, 1000000}},
      {"scps", ovisk_pikset::scps, true, {10000, 100000, 1000000}},
      {"lpm_1", ovisk_pikset::lpm_1, true, {10000, 100000}},
      {"lpm_1s", ovisk_pikset::lpm_1s, true, {10000, 100000}},
      {"lpm_1 tied", ovisk_pikset::lpm_1, true, {20000, 200000}, true},
      {"lpm_1s tied", ovisk_pikset::lpm_1s, true, {20000, 200000}, true},
      {"lcps", ovisk_pikset::lcps, true, {1000, 10000}},
      {"rpm", ovisk_pikset::rpm, false, {10000000}},
      {"spm", ovisk_pikset::spm, false, {10000000}},
  };
  std::printf("design             N       time          (bucket size %zu)\n", bucket_size);
  for (const Run& run : runs)
    if (only.empty() || only == run.name)
      for (const std::size_t n : run.sizes) time_design(run, n, bucket_size);
  return 0;
}
