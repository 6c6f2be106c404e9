// Timings of the balanced designs: the cube method, the local cube method and
// their stratified forms, on random populations with probabilities around
// 0.1 and the probabilities as the first balancing column.
//
//   bench_balanced [limit_seconds]            the whole table
//   bench_balanced design N q [strata]        one run; design is cube, lcube,
//                                             cube_stratified,
//                                             lcube_stratified, or one of
//                                             these two with _joint (the
//                                             joint landing)
//
// Each run of the table goes in a child process that is stopped after
// limit_seconds (default 60). Prints seconds for one sample (container, tree
// and adjusted data included), the sample size and the worst relative
// deviation of the Horvitz-Thompson estimates of the balancing totals.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fast_random.h"
#include "ovisk_pikset/cube_method.h"
#include "ovisk_pikset/cube_stratified_joint.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"

namespace {

using bench::FastRandom;

struct Config {
  std::string design;
  std::size_t n;
  std::size_t q;
  std::size_t strata;  // 0: not stratified
};

int run_one(const Config& cfg) {
  FastRandom random(2024 + cfg.n + cfg.q + cfg.strata);
  const std::size_t n = cfg.n;
  std::vector<double> prob(n);
  for (double& p : prob) p = 0.05 + 0.1 * random.uniform();
  std::vector<double> bal(n * cfg.q);
  for (std::size_t i = 0; i < n; ++i) bal[i] = prob[i];
  for (std::size_t i = n; i < bal.size(); ++i) bal[i] = 1.0 + 9.0 * random.uniform();
  std::vector<double> coords(2 * n);
  for (double& x : coords) x = random.uniform();
  std::vector<std::int64_t> codes(n);
  for (auto& c : codes)
    c = cfg.strata ? static_cast<std::int64_t>(random.integer_below(cfg.strata)) : 0;

  const ovisk_utils::Matrix balancing(bal, n);
  const ovisk_utils::Matrix spreading(coords, n);
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.balancing = balancing;
  const bool local = cfg.design.front() == 'l';
  if (local) {
    options.spreading = spreading;
    options.bucket_size = 40;
    options.split_method = ovisk_utils::midpoint_slide;
  }

  const auto start = std::chrono::steady_clock::now();
  ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> sample =
      std::vector<std::size_t>{};
  if (cfg.design == "cube") sample = ovisk_pikset::cube(random, options);
  if (cfg.design == "lcube") sample = ovisk_pikset::local_cube(random, options);
  if (cfg.design == "cube_stratified")
    sample = ovisk_pikset::cube_stratified(random, options, codes);
  if (cfg.design == "lcube_stratified")
    sample = ovisk_pikset::local_cube_stratified(random, options, codes);
  if (cfg.design == "cube_stratified_joint")
    sample = ovisk_pikset::cube_stratified_joint(random, options, codes);
  if (cfg.design == "lcube_stratified_joint")
    sample = ovisk_pikset::local_cube_stratified_joint(random, options, codes);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sample.ok()) {
    std::printf("%-22s %8zu %3zu %6zu  failed: %s\n", cfg.design.c_str(), n, cfg.q, cfg.strata,
                sample.error().to_string().c_str());
    return 1;
  }
  double worst = 0.0;
  for (std::size_t j = 0; j < cfg.q; ++j) {
    double total = 0.0;
    double estimate = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += balancing.at(i, j);
    for (std::size_t id : *sample) estimate += balancing.at(id, j) / prob[id];
    worst = std::max(worst, std::abs(estimate / total - 1.0));
  }
  std::printf("%-22s %8zu %3zu %6zu %10.3f s  n = %7zu  worst deviation %.2e\n",
              cfg.design.c_str(), n, cfg.q, cfg.strata, seconds, sample->size(), worst);
  std::fflush(stdout);
  return 0;
}

// Runs one configuration in a child process stopped after `limit` seconds.
void run_limited(const Config& cfg, unsigned limit) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    alarm(limit);
    std::_Exit(run_one(cfg));
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    std::printf("%-22s %8zu %3zu %6zu  stopped after %u s\n", cfg.design.c_str(), cfg.n, cfg.q,
                cfg.strata, limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4) {
    const Config cfg{argv[1], std::strtoull(argv[2], nullptr, 10),
                     std::strtoull(argv[3], nullptr, 10),
                     argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 0};
    return run_one(cfg);
  }
  const unsigned limit = argc >= 2 ? static_cast<unsigned>(std::atoi(argv[1])) : 60;
  std::printf("%-22s %8s %3s %6s %12s\n", "design", "N", "q", "strata", "time");
  for (std::size_t n : {10000, 100000, 1000000})
    for (std::size_t q : {2, 5, 10}) run_limited({"cube", n, q, 0}, limit);
  for (std::size_t n : {10000, 100000, 1000000}) run_limited({"lcube", n, 3, 0}, limit);
  for (const char* design : {"cube_stratified", "lcube_stratified", "cube_stratified_joint",
                             "lcube_stratified_joint"})
    for (std::size_t n : {100000, 1000000})
      for (std::size_t h : {100, 10000}) run_limited({design, n, 3, h}, limit);
  return 0;
}
