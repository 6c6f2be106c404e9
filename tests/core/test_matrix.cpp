/*
 * Checks the column-major matrix and its non-owning view: element (r, c) sits at position c * rows
 * + r of one block. The tests build small matrices from literal blocks or row lists, run one
 * operation, and compare the stored block exactly. Several also check who owns the block, so that
 * a view shares memory while a matrix built from a view has its own. Broken preconditions are
 * expected to throw a Panic with a fixed text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "ovisk_utils/matrix.h"
#include "ovisk_utils/result.h"

using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;
using ovisk_utils::Panic;

static std::vector<double> data_of(const Matrix& m) {
  return std::vector<double>(m.data().begin(), m.data().end());
}

// Takes the width from rows[0], so there must be at least one row; a shorter later row keeps zeros
// at its end.
static Matrix from_rows(std::vector<std::vector<double>> rows) {
  Matrix m = Matrix::zeros(rows.size(), rows[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) m.set(r, c, rows[r][c]);
  return m;
}

TEST(Matrix, ViewReadsTheBlockInPlaceColumnByColumn) {
  const std::vector<double> v = {0, 1, 2, 3, 4, 5};
  const MatrixView m(v, 3);
  EXPECT_EQ(m.ncol(), 2u);
  EXPECT_EQ(m.get(2, 1), 5.0);
  EXPECT_EQ(m.data().data(), v.data());
  EXPECT_EQ(m.row(1), (std::vector<double>{1, 4}));
  // An owning matrix's view reads its storage, also without copying.
  const Matrix owned(std::vector<double>(v), 2);
  EXPECT_EQ(owned.view().data().data(), owned.data().data());
  EXPECT_EQ(owned.view().ncol(), 3u);
}

// A named matrix is read wherever a view is; a temporary one is not, since
// the view would outlive it.
static_assert(std::is_convertible_v<const Matrix&, MatrixView>);
static_assert(!std::is_convertible_v<Matrix&&, MatrixView>);
// std::optional has its own converting assignment, so refusing the plain conversion is checked
// separately from refusing to store a view of a temporary in an optional.
static_assert(!std::is_assignable_v<std::optional<MatrixView>&, Matrix&&>);

TEST(Matrix, OwnedCopyOfAViewLeavesTheBlockUnchanged) {
  const std::vector<double> v = {1, 2, 3, 4};
  Matrix m(MatrixView(v, 2));
  EXPECT_NE(m.data().data(), v.data());
  // With 2 rows, (0, 1) is position 1 * 2 + 0 = 2, so the 3 becomes 9 in the copy alone.
  m.set(0, 1, 9);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(data_of(m), (std::vector<double>{1, 2, 9, 4}));
}

TEST(Matrix, InvariantFailuresCarryTheirTexts) {
  struct Case {
    std::function<void()> f;
    const char* text;
  } cases[] = {
      {[] { MatrixView(std::span<const double>(), 0); }, "assertion failed: rows > 0"},
      {[] {
         // The view does not own its values, so they need a named vector that outlives it; 3
         // values leave a remainder over 2 rows.
         const std::vector<double> v = {1, 2, 3};
         MatrixView(v, 2);
       },
       "assertion failed: data.len() % rows == 0"},
      {[] { Matrix(std::vector<double>{1, 2, 3}, 2); },
       "assertion failed: data.len() % rows == 0"},
      {[] { Matrix::zeros(2, 0); }, "assertion failed: cols > 0"},
      {[] { Matrix::zeros(2, 2).get(0, 2); }, "col 2 larger than max 2"},
      {[] { Matrix::zeros(2, 2).get(5, 0); }, "row 5 larger than max 2"},
      {[] { Matrix::zeros(2, 2).row(2); }, "assertion failed: row < self.nrow()"},
      {[] { Matrix::zeros(2, 2).product(Matrix::zeros(3, 1).view()); },
       "assertion failed: self.ncol() == mat.nrow()"},
      {[] { Matrix::zeros(2, 2).resize(0, 1); }, "assertion failed: rows > 0 && cols > 0"},
      {[] {
         std::vector<double> p = {1};
         Matrix::zeros(2, 2).distance_to_row(p, 0);
       },
       "assertion failed: unit.len() == self.ncol()"},
  };
  // Only Panic is caught, and its text must match exactly; a call that returns normally is
  // reported and the loop goes on to the next case.
  for (const auto& c : cases) {
    try {
      c.f();
      ADD_FAILURE() << "no panic for " << c.text;
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), c.text);
    }
  }
}

TEST(Matrix, ProductAndDistance) {
  Matrix a = from_rows({{1, 2}, {3, 4}});
  Matrix b = from_rows({{5}, {6}});
  Matrix p = a.product(b);
  EXPECT_EQ(data_of(p), (std::vector<double>{17, 39}));
  std::vector<double> point = {0, 0};
  // The distance is squared: row 1 is (3, 4), and 9 + 16 = 25 with no root taken.
  EXPECT_EQ(a.distance_to_row(point, 1), 25.0);
}

TEST(Matrix, ResizeKeepsDataPositions) {
  Matrix m(std::vector<double>{1, 2, 3, 4}, 2);
  m.resize(3, 2);
  EXPECT_EQ(data_of(m), (std::vector<double>{1, 2, 3, 4, 0, 0}));
  // Values keep their position in the block, not their row and column: the 3 at position 2 was (0,
  // 1) with 2 rows and is (2, 0) with 3.
  EXPECT_EQ(m.get(2, 0), 3.0);
  m.resize(1, 1);
  EXPECT_EQ(data_of(m), (std::vector<double>{1}));
}

TEST(Matrix, ReducedRowEchelonForm) {
  struct Case {
    std::vector<std::vector<double>> in, out;
  } cases[] = {
      {{{2, 4, 6}, {1, 3, 5}}, {{1, 0, -1}, {0, 1, 2}}},
      // A zero first column: the pivot moves to the second column.
      {{{0, 2, 4}, {0, 1, 3}}, {{0, 1, 0}, {0, 0, 1}}},
      {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}},
      // Row swap when the first row has a zero pivot.
      {{{0, 1}, {2, 4}}, {{1, 0}, {0, 1}}},
      // More rows than rank.
      {{{1, 2}, {2, 4}, {3, 6}}, {{1, 2}, {0, 0}, {0, 0}}},
  };
  for (auto& c : cases) {
    Matrix m = from_rows(c.in);
    m.reduced_row_echelon_form();
    // Exact comparison works because these small inputs reduce without rounding, and a negative
    // zero still equals 0.
    EXPECT_EQ(data_of(m), data_of(from_rows(c.out)));
  }
}

TEST(Matrix, ReductionLeavesUnitPivotRowUnscaled) {
  // Row 0 has pivot exactly 1: its other entries stay as they were (no division).
  const double third = 1.0 / 3.0;
  Matrix m = from_rows({{1, third}, {0, 0}});
  m.reduced_row_echelon_form();
  EXPECT_EQ(m.get(0, 1), third);
}

TEST(Matrix, ReductionOfACopyLeavesTheViewedBlock) {
  const std::vector<double> v = {2, 1, 4, 3};
  Matrix m(MatrixView(v, 2));
  m.reduced_row_echelon_form();
  EXPECT_EQ(v, (std::vector<double>{2, 1, 4, 3}));
  // The rows are (2, 4) and (1, 3), with determinant 2, so the copy reduces to the identity.
  EXPECT_EQ(data_of(m), (std::vector<double>{1, 0, 0, 1}));
}
