// Timings of scps with small expected sample sizes, where the neighbourhood
// that takes up a decided unit's surplus holds most of the population:
// n = 1 and 2 against a usual n = N / 10, equal probabilities n / N, on
// random points in the unit square and on a square grid (ties in distance
// everywhere, so every query goes leaf by leaf).
//
//   bench_scps_small_samples [N ...]      (default: 10000 100000)
//
// Prints one line per layout, N and n: seconds for one sample (tree build
// included), the sample size, the uniforms drawn and a checksum of the
// sample, so that builds before and after a change can be compared for the
// same samples as well as for time.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fast_random.h"
#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"

namespace {

void time_scps(bool grid, std::size_t n_units, double n) {
  std::vector<double> coords(2 * n_units);
  bench::FastRandom layout(777 + n_units);
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n_units))));
  // Column-major: the first coordinates of all units, then the second.
  for (std::size_t i = 0; i < n_units; ++i) {
    coords[i] = grid ? static_cast<double>(i % side) : layout.uniform();
    coords[n_units + i] = grid ? static_cast<double>(i / side) : layout.uniform();
  }
  const ovisk_utils::Matrix data(std::move(coords), n_units);
  const std::vector<double> prob(n_units, n / static_cast<double>(n_units));
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.spreading = data;
  options.bucket_size = ovisk_pikset::default_bucket_size(n_units);
  options.split_method = ovisk_utils::midpoint_slide;
  bench::FastRandom random(12345 + n_units);
  const auto start = std::chrono::steady_clock::now();
  auto sample = ovisk_pikset::scps(random, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sample.ok()) {
    std::printf("%-6s %8zu %7g  failed: %s\n", grid ? "grid" : "random", n_units, n,
                sample.error().to_string().c_str());
    return;
  }
  std::uint64_t checksum = 0;
  for (std::size_t id : *sample) checksum = checksum * 1000003u + id;
  std::printf("%-6s %8zu %7g  %9.3f s  size %6zu  uniforms %8zu  checksum %016llx\n",
              grid ? "grid" : "random", n_units, n, seconds, sample->size(), random.used,
              static_cast<unsigned long long>(checksum));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int a = 1; a < argc; ++a) sizes.push_back(std::strtoul(argv[a], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000};
  std::printf("layout        N       n       time\n");
  for (const bool grid : {true, false})
    for (const std::size_t n_units : sizes)
      for (const double n : {1.0, 2.0, static_cast<double>(n_units / 10)}) time_scps(grid, n_units, n);
}
