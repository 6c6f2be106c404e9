#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ovisk_utils/kd_cells.h"
#include "ovisk_utils/matrix.h"

using ovisk_utils::MatrixView;

namespace {

// The partition as its comment reads: each cell sorted anew by (coordinate,
// id), sums added in that order in extended precision.
void reference_cut(std::span<const double> prob, MatrixView x, std::vector<std::size_t> ids,
                   std::size_t k, std::vector<std::int32_t>& code, std::int32_t& next) {
  if (k == 1 || ids.size() <= 1) {
    for (std::size_t id : ids) code[id] = next;
    ++next;
    return;
  }
  std::size_t d = 0;
  double best = 0;
  for (std::size_t c = 0; c < x.ncol(); ++c) {
    double lo = x.at(ids[0], c), hi = lo;
    for (std::size_t id : ids) {
      lo = std::min(lo, x.at(id, c));
      hi = std::max(hi, x.at(id, c));
    }
    if (c == 0 || hi - lo > best) {
      d = c;
      best = hi - lo;
    }
  }
  std::sort(ids.begin(), ids.end(), [&](std::size_t a, std::size_t b) {
    return x.at(a, d) < x.at(b, d) || (x.at(a, d) == x.at(b, d) && a < b);
  });
  long double s = 0;
  for (std::size_t id : ids) s += prob[id];
  double total = static_cast<double>(s);
  const bool by_count = total <= 0;
  if (by_count) total = static_cast<double>(ids.size());
  const std::size_t k1 = k / 2;
  const double target = total * static_cast<double>(k1) / static_cast<double>(k);
  std::size_t at = 0;
  long double run = 0;
  for (std::size_t id : ids) {
    run += by_count ? 1.0 : prob[id];
    if (static_cast<double>(run) < target) ++at;
  }
  at = std::min(std::max<std::size_t>(at, 1), ids.size() - 1);
  reference_cut(prob, x, std::vector<std::size_t>(ids.begin(), ids.begin() + at), k1, code, next);
  reference_cut(prob, x, std::vector<std::size_t>(ids.begin() + at, ids.end()), k - k1, code, next);
}

}  // namespace

TEST(KdCells, SameCellsAsTheCellByCellSortWithTiesAndZeros) {
  std::mt19937 gen(3);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + round * 7 % 300;
    const std::size_t cols = 1 + round % 3;
    std::vector<double> data(n * cols);
    std::vector<double> prob(n);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Ties on a coarse grid every other round, and a -0 beside 0.
      data[i] = round % 2 ? static_cast<double>(gen() % 5) : std::generate_canonical<double, 53>(gen);
      if (round % 2 && data[i] == 0 && gen() % 2) data[i] = -0.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      prob[i] = round % 5 == 0 ? 0.0 : (gen() % 4 == 0 ? 0.0 : std::generate_canonical<double, 53>(gen));
    }
    const MatrixView x(data, n);
    for (std::size_t k : {1u, 2u, 3u, 7u, 16u}) {
      std::vector<std::int32_t> want(n, 0);
      std::int32_t next = 1;
      std::vector<std::size_t> all(n);
      for (std::size_t i = 0; i < n; ++i) all[i] = i;
      reference_cut(prob, x, all, k, want, next);
      EXPECT_EQ(ovisk_utils::kd_cells(prob, x, k), want) << round << " k " << k;
    }
  }
}

TEST(KdCells, FourPointsAndTheStrictRunningSum) {
  // Widest along x (width 3 against 1). The first part holds the units whose
  // running sum stays below half of 2: only unit 1 (0.5; unit 3 reaches 1).
  const std::vector<double> data = {0, 3, 1, 2, 0, 1, 1, 0};
  const std::vector<double> prob = {0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(ovisk_utils::kd_cells(prob, MatrixView(data, 4), 2),
            (std::vector<std::int32_t>{1, 2, 2, 2}));
  // Four cells: unit 1 is one; units 3, 4, 2 (x = 1, 2, 3) are cut at 0.75
  // of their 1.5: unit 3, then units 2 and 4 (a cell of one unit is not cut).
  EXPECT_EQ(ovisk_utils::kd_cells(prob, MatrixView(data, 4), 4),
            (std::vector<std::int32_t>{1, 3, 2, 3}));
  // All probabilities 0: cut by counts by the same rule (counts 1 to 4,
  // below 2 only the first), and a single cell keeps every unit.
  const std::vector<double> zero(4, 0.0);
  EXPECT_EQ(ovisk_utils::kd_cells(zero, MatrixView(data, 4), 2),
            (std::vector<std::int32_t>{1, 2, 2, 2}));
  EXPECT_EQ(ovisk_utils::kd_cells(zero, MatrixView(data, 4), 1),
            (std::vector<std::int32_t>{1, 1, 1, 1}));
}
