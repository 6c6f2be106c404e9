// Linear programmes in standard form by the two-phase simplex method:
//
//   minimise  cost . x  subject to  A x = b,  x >= 0,
//
// with A of `rows` x `columns`. The programme is set entry by entry, then
// solved once.
//
// The method works on a dense tableau, one row per constraint and one column
// per variable, with one artificial variable per row (numbered columns + i
// for row i) and the right-hand side last. A row whose right-hand side is
// negative is negated first, so that the artificial variables make the
// starting basis.
//
// 1. Phase one minimises the sum of the artificial variables over all
//    variables. The programme is infeasible when that sum stays above 1e-7.
// 2. Artificial variables left in the basis (at level 0) make way for the
//    structural variable of largest magnitude in their row; a row without
//    such an entry (above 1e-9) is redundant and keeps its artificial.
// 3. Phase two minimises `cost` over the structural variables only.
//
// Pivot order, which fixes the vertex reached when the optimum is not
// unique:
// - entering: the variable of least reduced cost (Dantzig's rule), the first
//   on ties; only reduced costs below -1e-11 improve. After more than 50
//   degenerate pivots in a row (step length at most 1e-15), the first
//   improving variable instead (Bland's rule), until a pivot moves again;
// - leaving: the rows whose entry in the entering column exceeds 1e-9, by
//   the ratio of their right-hand side (clamped at 0) to that entry. They
//   are scanned in order, and a row takes the place of the one chosen so far
//   when its ratio is less by more than 1e-15, or within 1e-15 (either way)
//   and its basic variable has the smaller number;
// - each phase stops after 50 (rows + columns) + 1000 pivots.
//
// Buffers are sized when the programme is made; solving allocates nothing.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

enum class SimplexStatus {
  Optimal,
  // No point within 1e-7 of the constraints (phase one found none).
  Infeasible,
  // The cost falls without bound along an improving variable (no entry of
  // its column above 1e-9).
  Unbounded,
  // A phase used up its pivots.
  IterationLimit,
};

class Simplex {
 public:
  // A programme of `rows` constraints on `columns` variables, all entries 0.
  Simplex(std::size_t rows, std::size_t columns);

  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }

  // A[row, column] and b[row], before solving.
  void set_coefficient(std::size_t row, std::size_t column, double value) {
    if (row >= rows_ || column >= columns_ || solved_) panic("coefficient of an unsolved programme");
    t_[row * width_ + column] = value;
  }
  void set_rhs(std::size_t row, double value) {
    if (row >= rows_ || solved_) panic("right-hand side of an unsolved programme");
    t_[row * width_ + width_ - 1] = value;
  }

  // Solves with `cost` (one entry per column); once per programme.
  SimplexStatus solve(std::span<const double> cost);

  // After an optimal solve: x, one entry per column (basic values clamped at
  // 0, the others 0).
  void solution(std::span<double> x) const;
  // The basic variable of each row (columns + i: the artificial of row i).
  std::span<const std::size_t> basis() const { return basis_; }
  // Pivots made by the solve, artificials driven out included.
  std::size_t pivots() const { return pivots_; }

 private:
  enum class Phase { Ended, Unbounded, IterationLimit };

  Phase minimise(std::size_t allowed);
  double infeasibility() const;
  void drive_out_artificials();
  void pivot(std::size_t r, std::size_t c);

  std::size_t rows_;
  std::size_t columns_;
  std::size_t width_;
  // Row-major tableau: structural columns, artificials, right-hand side.
  std::vector<double> t_;
  std::vector<std::size_t> basis_;
  // The phase's cost of each variable, artificials included.
  std::vector<double> cost_;
  std::vector<double> reduced_;
  std::size_t pivots_ = 0;
  bool solved_ = false;
};

}  // namespace ovisk_utils
