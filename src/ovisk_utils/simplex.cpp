#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/simplex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovisk_utils {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Reduced costs below -kCostTolerance improve.
constexpr double kCostTolerance = 1e-11;
// Entries above kPivotTolerance (in magnitude, when driving out artificials)
// may be pivots.
constexpr double kPivotTolerance = 1e-9;
// Phase one ends feasible when the artificials sum to at most this.
constexpr double kFeasibleTolerance = 1e-7;
// Ratios this close tie; a step this short is degenerate.
constexpr double kRatioTie = 1e-15;
// Degenerate pivots in a row after which Bland's rule chooses.
constexpr std::size_t kDegenerateRun = 50;

}  // namespace

Simplex::Simplex(std::size_t rows, std::size_t columns)
    : rows_(rows), columns_(columns), width_(columns + rows + 1), t_(rows * width_, 0.0),
      basis_(rows), cost_(columns + rows, 0.0), reduced_(columns + rows) {
  for (std::size_t i = 0; i < rows_; ++i) {
    t_[i * width_ + columns_ + i] = 1.0;
    basis_[i] = columns_ + i;
  }
}

SimplexStatus Simplex::solve(std::span<const double> cost) {
  if (solved_) panic("programme to be solved once");
  if (cost.size() != columns_) panic("one cost per column");
  solved_ = true;

  // Rows with b < 0 negated, so that the artificials start feasible.
  for (std::size_t i = 0; i < rows_; ++i) {
    double* row = &t_[i * width_];
    if (!(row[width_ - 1] < 0.0)) continue;
    for (std::size_t j = 0; j < columns_; ++j) row[j] = -row[j];
    row[width_ - 1] = -row[width_ - 1];
  }

  // ---- phase one: the artificial variables out ----
  const std::size_t all = columns_ + rows_;
  for (std::size_t j = columns_; j < all; ++j) cost_[j] = 1.0;
  switch (minimise(all)) {
    case Phase::Ended:
      break;
    case Phase::Unbounded:  // only by rounding: the sum of artificials is >= 0
      return SimplexStatus::Infeasible;
    case Phase::IterationLimit:
      return SimplexStatus::IterationLimit;
  }
  if (!(infeasibility() <= kFeasibleTolerance)) return SimplexStatus::Infeasible;
  drive_out_artificials();

  // ---- phase two: the cost over the structural variables ----
  std::fill(cost_.begin(), cost_.end(), 0.0);
  std::copy(cost.begin(), cost.end(), cost_.begin());
  switch (minimise(columns_)) {
    case Phase::Ended:
      return SimplexStatus::Optimal;
    case Phase::Unbounded:
      return SimplexStatus::Unbounded;
    case Phase::IterationLimit:
      return SimplexStatus::IterationLimit;
  }
  panic("phase to end, be unbounded or run out of pivots");
}

void Simplex::solution(std::span<double> x) const {
  if (x.size() != columns_) panic("one value per column");
  std::fill(x.begin(), x.end(), 0.0);
  for (std::size_t i = 0; i < rows_; ++i)
    if (basis_[i] < columns_) x[basis_[i]] = std::max(t_[i * width_ + width_ - 1], 0.0);
}

// Minimises cost_ over the first `allowed` variables from the current basis.
Simplex::Phase Simplex::minimise(std::size_t allowed) {
  const std::size_t limit = 50 * (rows_ + columns_) + 1000;
  std::size_t degenerate = 0;
  for (std::size_t iteration = 0; iteration < limit; ++iteration) {
    for (std::size_t j = 0; j < allowed; ++j) {
      double d = cost_[j];
      for (std::size_t i = 0; i < rows_; ++i) d -= cost_[basis_[i]] * t_[i * width_ + j];
      reduced_[j] = d;
    }
    std::size_t enter = kNone;
    for (std::size_t j = 0; j < allowed; ++j) {
      if (!(reduced_[j] < -kCostTolerance)) continue;
      if (degenerate > kDegenerateRun) {
        enter = j;  // Bland's rule: the first improving variable
        break;
      }
      if (enter == kNone || reduced_[j] < reduced_[enter]) enter = j;
    }
    if (enter == kNone) return Phase::Ended;
    std::size_t leave = kNone;
    double best = 0.0;
    for (std::size_t i = 0; i < rows_; ++i) {
      const double a = t_[i * width_ + enter];
      if (!(a > kPivotTolerance)) continue;
      const double ratio = std::max(t_[i * width_ + width_ - 1], 0.0) / a;
      if (leave == kNone || ratio < best - kRatioTie ||
          (ratio <= best + kRatioTie && basis_[i] < basis_[leave])) {
        leave = i;
        best = ratio;
      }
    }
    if (leave == kNone) return Phase::Unbounded;
    degenerate = best <= kRatioTie ? degenerate + 1 : 0;
    pivot(leave, enter);
  }
  return Phase::IterationLimit;
}

// The sum of the artificial variables (the distance from a feasible point).
double Simplex::infeasibility() const {
  double s = 0.0;
  for (std::size_t i = 0; i < rows_; ++i)
    if (basis_[i] >= columns_) s += std::abs(t_[i * width_ + width_ - 1]);
  return s;
}

void Simplex::drive_out_artificials() {
  for (std::size_t i = 0; i < rows_; ++i) {
    if (basis_[i] < columns_) continue;
    std::size_t best = kNone;
    for (std::size_t j = 0; j < columns_; ++j) {
      const double a = std::abs(t_[i * width_ + j]);
      if (a > kPivotTolerance && (best == kNone || a > std::abs(t_[i * width_ + best]))) best = j;
    }
    if (best != kNone) pivot(i, best);
  }
}

void Simplex::pivot(std::size_t r, std::size_t c) {
  double* pr = &t_[r * width_];
  const double p = pr[c];
  for (std::size_t j = 0; j < width_; ++j) pr[j] /= p;
  pr[c] = 1.0;
  for (std::size_t i = 0; i < rows_; ++i) {
    if (i == r) continue;
    double* row = &t_[i * width_];
    const double f = row[c];
    if (f == 0.0) continue;
    for (std::size_t j = 0; j < width_; ++j) row[j] -= f * pr[j];
    row[c] = 0.0;
  }
  basis_[r] = c;
  ++pivots_;
}

}  // namespace ovisk_utils
