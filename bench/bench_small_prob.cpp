// Spatial designs with small inclusion probabilities: uniform random points
// in the unit square, equal probabilities n / N.
//
//   bench_small_prob [case [bucket_size]]      (defaults "all" and 50)
//
// Cases:
//   small   scps at N = 10^5 with n = 10^4, 10^3, 300, 100
//   side    scps and lpm_2 at N = 10^6, n = 10^3, one after the other
//   growth  lpm_2 and scps at N = 10^5, 10^6, 10^7 with n = N / 100
//   tiny    scps with tiny totals: N = 10^4 with n = 1 and 3, N = 10^5 with
//           n = 10 (once the remaining weights sum below 1, every decision
//           spreads over all remaining units)
//   one     one run: bench_small_prob one <bucket> <design> <N> <n>; prints
//           the peak resident memory of the process as well
// The time per neighbour update is the run's time over N * N / n, the number
// of updates a correlated Poisson run makes (each of N decisions spreads over
// about 1 / p = N / n neighbours).
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

Design design_of(const std::string& name) {
  if (name == "scps") return ovisk_pikset::scps;
  if (name == "lpm_2") return ovisk_pikset::lpm_2;
  std::fprintf(stderr, "unknown design %s\n", name.c_str());
  std::exit(2);
}

struct Outcome {
  double seconds;
  std::size_t size;
  std::uint64_t hash;  // FNV-1a of the sample, to compare builds
};

Outcome time_design(Design design, std::size_t n_units, std::size_t n, std::size_t bucket) {
  FastRandom random(12345 + n_units);
  std::vector<double> coords(2 * n_units);
  for (double& x : coords) x = random.uniform();
  const ovisk_utils::Matrix data(std::move(coords), n_units);
  const std::vector<double> prob(n_units,
                                 static_cast<double>(n) / static_cast<double>(n_units));
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.spreading = data;
  options.bucket_size = bucket;
  options.split_method = ovisk_utils::midpoint_slide;
  const auto start = std::chrono::steady_clock::now();
  auto sample = design(random, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sample.ok()) {
    std::fprintf(stderr, "failed: %s\n", sample.error().to_string().c_str());
    std::exit(1);
  }
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::size_t id : *sample) {
    h ^= id;
    h *= 0x100000001b3ULL;
  }
  return {seconds, sample->size(), h};
}

double ns_per_update(const Outcome& o, std::size_t n_units, std::size_t n) {
  const double updates = static_cast<double>(n_units) * static_cast<double>(n_units) /
                         static_cast<double>(n);
  return o.seconds * 1e9 / updates;
}

void row(const char* name, std::size_t n_units, std::size_t n, const Outcome& o) {
  std::printf("| %s | %zu | %zu | %.3f | %.1f | %zu | %016llx |\n", name, n_units, n, o.seconds,
              ns_per_update(o, n_units, n), o.size, static_cast<unsigned long long>(o.hash));
  std::fflush(stdout);
}

void header() {
  std::printf("| design | N | n | time (s) | ns per N*N/n | sample size | sample hash |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  const std::size_t bucket = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  if (which == "one") {
    if (argc < 6) return 2;
    const std::size_t n_units = std::strtoul(argv[4], nullptr, 10);
    const std::size_t n = std::strtoul(argv[5], nullptr, 10);
    const Outcome o = time_design(design_of(argv[3]), n_units, n, bucket);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    row(argv[3], n_units, n, o);
    std::printf("peak resident memory: %ld kB\n", usage.ru_maxrss);
    return 0;
  }
  std::printf("bucket size %zu\n\n", bucket);
  header();
  if (which == "all" || which == "small")
    for (const std::size_t n : {10000u, 1000u, 300u, 100u})
      row("scps", 100000, n, time_design(ovisk_pikset::scps, 100000, n, bucket));
  if (which == "all" || which == "side") {
    const Outcome s = time_design(ovisk_pikset::scps, 1000000, 1000, bucket);
    const Outcome l = time_design(ovisk_pikset::lpm_2, 1000000, 1000, bucket);
    row("scps", 1000000, 1000, s);
    row("lpm_2", 1000000, 1000, l);
    std::printf("\nscps / lpm_2 at N = 10^6, n = 10^3: %.1f\n\n", s.seconds / l.seconds);
  }
  if (which == "all" || which == "tiny") {
    for (const std::size_t n : {1u, 3u})
      row("scps", 10000, n, time_design(ovisk_pikset::scps, 10000, n, bucket));
    row("scps", 100000, 10, time_design(ovisk_pikset::scps, 100000, 10, bucket));
  }
  if (which == "all" || which == "growth") {
    for (const char* name : {"lpm_2", "scps"}) {
      double last = 0.0;
      for (const std::size_t n_units : {100000u, 1000000u, 10000000u}) {
        const Outcome o = time_design(design_of(name), n_units, n_units / 100, bucket);
        row(name, n_units, n_units / 100, o);
        if (last > 0.0) std::printf("|   growth x%.1f |\n", o.seconds / last);
        last = o.seconds;
      }
    }
  }
  return 0;
}
