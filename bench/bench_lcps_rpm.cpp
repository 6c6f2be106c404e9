// Timings of the locally correlated Poisson design and the random pivotal
// method with small and large equal probabilities n / N; lcps on uniform
// random points in the unit square.
//
//   bench_lcps_rpm                       the default table
//   bench_lcps_rpm lcps|rpm N n [bucket] [repeats]
//
// Prints one line per run: seconds (tree build included, best of the
// repeats), the sample size, the uniforms drawn and a hash of the sample, so
// that two builds can be checked to draw the same samples, and the peak
// resident memory of the process so far.
#include <sys/resource.h>

#include <algorithm>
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

std::uint64_t fnv(const std::vector<std::size_t>& ids) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::size_t id : ids) {
    h ^= id;
    h *= 0x100000001b3ULL;
  }
  return h;
}

void run(const std::string& design, std::size_t n_units, std::size_t n, std::size_t bucket,
         int repeats) {
  const bool spatial = design == "lcps";
  double best = 1e300;
  std::size_t size = 0, used = 0;
  std::uint64_t hash = 0;
  for (int r = 0; r < repeats; ++r) {
    FastRandom random(12345 + n_units);
    const std::vector<double> prob(n_units, static_cast<double>(n) / static_cast<double>(n_units));
    std::vector<double> coords;
    if (spatial) {
      coords.resize(2 * n_units);
      for (double& x : coords) x = random.uniform();
    }
    const ovisk_utils::Matrix data(std::move(coords), n_units);
    ovisk_pikset::SampleOptions options;
    options.probabilities = prob;
    if (spatial) {
      options.spreading = data;
      options.bucket_size = bucket;
      options.split_method = ovisk_utils::midpoint_slide;
    }
    random.used = 0;
    const auto start = std::chrono::steady_clock::now();
    auto sample = spatial ? ovisk_pikset::lcps(random, options) : ovisk_pikset::rpm(random, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sample.ok()) {
      std::printf("%-5s %9zu %7zu  failed: %s\n", design.c_str(), n_units, n,
                  sample.error().to_string().c_str());
      return;
    }
    best = std::min(best, seconds);
    size = sample->size();
    used = random.used;
    hash = fnv(*sample);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-5s %9zu %7zu  %9.3f s  size %7zu  uniforms %9zu  hash %016llx  peak %ld MB\n",
              design.c_str(), n_units, n, best, size, used, static_cast<unsigned long long>(hash),
              usage.ru_maxrss / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4) {
    const std::size_t bucket = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 10;
    const int repeats = argc > 5 ? std::atoi(argv[5]) : 1;
    run(argv[1], std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), bucket,
        repeats);
    return 0;
  }
  std::printf("design    N       n         time\n");
  run("lcps", 2000, 200, 10, 1);
  run("lcps", 2000, 20, 10, 1);
  run("lcps", 10000, 100, 10, 1);
  run("lcps", 100000, 10000, 10, 1);
  // Small probabilities: neighbourhoods of 1 / p = 1000 units.
  run("lcps", 5000, 5, 10, 1);
  run("rpm", 10000000, 100000, 10, 3);
  run("rpm", 10000000, 1000000, 10, 3);
  return 0;
}
