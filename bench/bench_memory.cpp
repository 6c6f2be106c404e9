// Peak memory of one design run beyond its input, in bytes per unit.
//
//   bench_memory design N [n_or_q [bucket_size]]
//
// design is lpm_2 or scps (uniform points in the unit square, equal
// probabilities n / N, n defaults to N / 100, bucket size 50) or cube
// (probabilities 0.05 + 0.1 U, q balancing columns with the probabilities as
// the first, q defaults to 3). One design per process, so that the peak
// belongs to it: the peak resident set size (getrusage) is read once the
// input is built and touched, and again after the run; their difference over
// N is the memory the run needs per unit beyond its input (the sample itself
// included, n * 8 bytes). The design "container" builds only what the
// spatial designs share (probabilities, undecided list and k-d tree) on the
// lpm_2 input, to tell that part from the design's own. The design
// "searchers" builds that container and then a nearest and a weighted
// searcher, runs 1000 queries on each, and reports the resident and virtual
// memory they add (read from /proc, not the peak, which the container's
// construction sets).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fast_random.h"
#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/cube_method.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"

namespace {

using bench::FastRandom;

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Current resident and virtual size in kB (Linux); 0 where /proc is missing.
std::pair<long, long> current_kb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return {0, 0};
  long size = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (read != 2) return {0, 0};
  const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
  return {resident * page_kb, size * page_kb};
}

// Peak virtual size (Linux): reserved capacity counts here before it is
// touched; 0 where /proc is missing.
long peak_virtual_kb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmPeak: %ld", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

void usage_exit() {
  std::fprintf(stderr,
               "usage: bench_memory lpm_2|scps|cube|container|searchers N [n_or_q [bucket_size]]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage_exit();
  const std::string design = argv[1];
  const bool spatial = design == "lpm_2" || design == "scps" || design == "container" ||
                       design == "searchers";
  if (!spatial && design != "cube") usage_exit();
  const std::size_t n_units = std::strtoull(argv[2], nullptr, 10);
  const std::size_t third =
      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : (spatial ? n_units / 100 : 3);
  const std::size_t bucket = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 50;
  if (n_units == 0 || third == 0) usage_exit();

  const long base_kb = peak_kb();
  FastRandom random(4242 + n_units);
  std::vector<double> prob(n_units);
  std::size_t input_bytes = prob.size() * sizeof(double);
  ovisk_pikset::SampleOptions options;
  std::optional<ovisk_utils::Matrix> data;
  if (spatial) {
    const double p = static_cast<double>(third) / static_cast<double>(n_units);
    for (double& x : prob) x = p;
    std::vector<double> coords(2 * n_units);
    for (double& x : coords) x = random.uniform();
    input_bytes += coords.size() * sizeof(double);
    data.emplace(std::move(coords), n_units);
    options.spreading = data->view();
    options.bucket_size = bucket;
    options.split_method = ovisk_utils::midpoint_slide;
  } else {
    for (double& x : prob) x = 0.05 + 0.1 * random.uniform();
    std::vector<double> bal(n_units * third);
    for (std::size_t i = 0; i < n_units; ++i) bal[i] = prob[i];
    for (std::size_t i = n_units; i < bal.size(); ++i) bal[i] = 1.0 + 9.0 * random.uniform();
    input_bytes += bal.size() * sizeof(double);
    data.emplace(std::move(bal), n_units);
    options.balancing = data->view();
  }
  options.probabilities = prob;
  const long input_kb = peak_kb();
  const long input_virtual_kb = peak_virtual_kb();

  const auto start = std::chrono::steady_clock::now();
  ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> sample =
      std::vector<std::size_t>{};
  if (design == "lpm_2") sample = ovisk_pikset::lpm_2(random, options);
  if (design == "scps") sample = ovisk_pikset::scps(random, options);
  if (design == "cube") sample = ovisk_pikset::cube(random, options);
  if (design == "container") {
    auto container = ovisk_pikset::Container::new_(random, options);
    if (!container.ok()) {
      std::fprintf(stderr, "failed: %s\n", container.error().to_string().c_str());
      return 1;
    }
  }
  if (design == "searchers") {
    auto built = ovisk_pikset::Container::new_(random, options);
    if (!built.ok()) {
      std::fprintf(stderr, "failed: %s\n", built.error().to_string().c_str());
      return 1;
    }
    const ovisk_pikset::Container container = std::move(built).value();
    const ovisk_utils::Node& tree = *container.tree();
    const std::span<const double> p = container.probabilities().prob;
    const auto before = current_kb();
    ovisk_utils::Searcher nearest(*options.spreading, 1);
    ovisk_utils::SearcherWeighted weighted(*options.spreading);
    std::size_t listed = 0;
    for (std::size_t q = 0; q < 1000; ++q) {
      const std::size_t id = q * (n_units / 1000);
      nearest.find_neighbours_of_id(tree, id);
      weighted.find_neighbours_of_id(tree, p, id, p[id]);
      listed += nearest.neighbours().size() + weighted.neighbours().size();
    }
    const auto after = current_kb();
    const auto per_unit = [&](long kb) {
      return static_cast<double>(kb) * 1024.0 / static_cast<double>(n_units);
    };
    std::printf("searchers at N = %zu (%zu neighbours listed in 2000 queries): %.2f bytes per "
                "unit resident, %.2f virtual\n",
                n_units, listed, per_unit(after.first - before.first),
                per_unit(after.second - before.second));
    return 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long end_kb = peak_kb();
  const long end_virtual_kb = peak_virtual_kb();
  if (!sample.ok()) {
    std::fprintf(stderr, "failed: %s\n", sample.error().to_string().c_str());
    return 1;
  }

  const double per_unit =
      static_cast<double>(end_kb - input_kb) * 1024.0 / static_cast<double>(n_units);
  std::printf("| design | N | n or q | sample size | time (s) | peak RSS (MB) | "
              "input (MB) | RSS with input (MB) | bytes per unit beyond input |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  std::printf("| %s | %zu | %zu | %zu | %.1f | %.0f | %.0f | %.0f | %.1f |\n", design.c_str(),
              n_units, third, sample->size(), seconds, end_kb / 1024.0,
              static_cast<double>(input_bytes) / 1048576.0, input_kb / 1024.0, per_unit);
  std::printf("process before input: %.1f MB; peak virtual size beyond input: %.1f bytes per "
              "unit\n",
              base_kb / 1024.0,
              static_cast<double>(end_virtual_kb - input_virtual_kb) * 1024.0 /
                  static_cast<double>(n_units));
  return 0;
}
