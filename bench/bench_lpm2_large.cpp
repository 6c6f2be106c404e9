// The local pivotal method 2 on large populations: uniform points in the unit
// square, equal probabilities 0.01, bucket size 50 (the R default), with the
// units in random order and in the order of a Z curve over a 1024 x 1024
// grid (as a frame read row by row, or sorted in space, comes).
//
//   bench_lpm2_large [max_N] [runs]
//
// Prints, per order and N, the median seconds of the library's run and of
// the loop as written (tests/core/reference/lpm2_as_written.cpp, which
// shares the library's tree and searcher), interleaved, their ratio, whether
// the samples agree, the library's time per unit and its growth from the
// last N (10 times fewer units).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "fast_random.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "reference/lpm2_as_written.h"

namespace {

using Design = ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> (*)(
    ovisk_utils::RandomSource&, const ovisk_pikset::SampleOptions&);

std::uint64_t z_key(double x, double y) {
  const auto cell = [](double v) {
    return static_cast<std::uint64_t>(std::min(1023.0, std::max(0.0, v * 1024.0)));
  };
  const std::uint64_t ix = cell(x), iy = cell(y);
  std::uint64_t z = 0;
  for (int b = 0; b < 10; ++b) z |= ((ix >> b) & 1) << (2 * b + 1) | ((iy >> b) & 1) << (2 * b);
  return z;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double max_n = argc > 1 ? std::atof(argv[1]) : 1e6;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::printf("%-8s %9s %10s %10s %7s  %-4s %8s %7s\n", "order", "N", "library", "as written",
              "ratio", "same", "us/unit", "growth");
  for (const bool z_order : {false, true}) {
    double last = 0.0;
    for (std::size_t n = 100000; static_cast<double>(n) <= max_n; n *= 10) {
      bench::FastRandom points(777 + n);
      std::vector<double> xy(2 * n);
      for (double& v : xy) v = points.uniform();
      std::vector<double> coords(2 * n);
      std::vector<std::size_t> order(n);
      std::iota(order.begin(), order.end(), std::size_t{0});
      if (z_order)
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          const auto ka = z_key(xy[2 * a], xy[2 * a + 1]), kb = z_key(xy[2 * b], xy[2 * b + 1]);
          return ka != kb ? ka < kb : a < b;
        });
      for (std::size_t i = 0; i < n; ++i) {
        coords[i] = xy[2 * order[i]];
        coords[n + i] = xy[2 * order[i] + 1];
      }
      const ovisk_utils::Matrix data(std::move(coords), n);
      const std::vector<double> prob(n, 0.01);
      ovisk_pikset::SampleOptions options;
      options.probabilities = prob;
      options.spreading = data;
      options.bucket_size = 50;
      options.split_method = ovisk_utils::midpoint_slide;
      const Design designs[] = {ovisk_pikset::lpm_2, reference::lpm_2_as_written};
      std::vector<double> seconds[2];
      std::vector<std::size_t> samples[2];
      for (int r = 0; r < runs; ++r) {
        for (int d = 0; d < 2; ++d) {
          bench::FastRandom random(12345 + r);
          const auto start = std::chrono::steady_clock::now();
          auto sample = designs[d](random, options);
          seconds[d].push_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          if (!sample.ok()) return 1;
          if (r == 0) samples[d] = std::move(sample).value();
        }
      }
      const double a = median(seconds[0]), b = median(seconds[1]);
      std::printf("%-8s %9zu %9.3fs %9.3fs %7.2f  %-4s %8.3f %7.1f\n", z_order ? "z curve" : "random",
                  n, a, b, a / b, samples[0] == samples[1] ? "yes" : "NO",
                  1e6 * a / static_cast<double>(n), last > 0.0 ? a / last : 0.0);
      last = a;
      std::fflush(stdout);
    }
  }
  return 0;
}
