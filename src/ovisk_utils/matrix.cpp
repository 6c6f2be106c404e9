/*
 * Implements construction, element access and linear algebra on column-major blocks, where entry
 * (r, c) lies at r + c * nrow. Broken shape or index preconditions end in a panic, not in an error
 * value. The owning matrix forwards its checked reads to the view code here, while writes,
 * resizing and row reduction work directly on the block it owns.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/matrix.h"

#include <string>
#include <utility>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

Matrix::Matrix(std::vector<double> data, std::size_t rows) {
  if (!(rows > 0)) panic("assertion failed: rows > 0");
  // Must follow the rows > 0 test, since a remainder by zero is undefined. Six values with 2 rows
  // give 3 columns, with 4 rows they panic, and empty data passes as a matrix with no columns.
  if (!(data.size() % rows == 0)) panic("assertion failed: data.len() % rows == 0");
  nrow_ = rows;
  // Read before the move below, after which the size of `data` can no longer be relied on.
  ncol_ = data.size() / rows;
  data_ = std::move(data);
}

Matrix::Matrix(MatrixView view)
    : data_(view.data().begin(), view.data().end()), nrow_(view.nrow()), ncol_(view.ncol()) {}

MatrixView::MatrixView(std::span<const double> data, std::size_t rows) {
  if (!(rows > 0)) panic("assertion failed: rows > 0");
  if (!(data.size() % rows == 0)) panic("assertion failed: data.len() % rows == 0");
  ptr_ = data.data();
  nrow_ = rows;
  ncol_ = data.size() / rows;
}

Matrix Matrix::zeros(std::size_t rows, std::size_t cols) {
  if (!(rows > 0)) panic("assertion failed: rows > 0");
  if (!(cols > 0)) panic("assertion failed: cols > 0");
  Matrix m;
  m.data_.assign(rows * cols, 0.0);
  m.nrow_ = rows;
  m.ncol_ = cols;
  return m;
}

namespace {

void check_index(std::size_t row, std::size_t col, std::size_t nrow, std::size_t ncol) {
  // The column is tested first, so when both indices are out of range the message names the
  // column.
  if (col >= ncol) panic("col " + std::to_string(col) + " larger than max " + std::to_string(ncol));
  if (row >= nrow) panic("row " + std::to_string(row) + " larger than max " + std::to_string(nrow));
}

}  // namespace

double MatrixView::get(std::size_t row, std::size_t col) const {
  check_index(row, col, nrow_, ncol_);
  return at(row, col);
}

void Matrix::set(std::size_t row, std::size_t col, double value) {
  check_index(row, col, nrow_, ncol_);
  data_[row + col * nrow_] = value;
}

std::vector<double> MatrixView::row(std::size_t row) const {
  std::vector<double> out(ncol_);
  row_into(row, out);
  return out;
}

void MatrixView::row_into(std::size_t row, std::span<double> out) const {
  if (!(row < nrow_)) panic("assertion failed: row < self.nrow()");
  OVISK_ASSERT(out.size() == ncol_);
  const double* p = ptr_ + row;
  // Neighbours in a row are nrow_ elements apart, hence the stride.
  for (std::size_t c = 0; c < ncol_; ++c) out[c] = p[c * nrow_];
}

double MatrixView::distance_to_row(std::span<const double> point, std::size_t row) const {
  if (!(point.size() == ncol_)) panic("assertion failed: unit.len() == self.ncol()");
  if (!(row < nrow_)) panic("assertion failed: row < self.nrow()");
  // Starting from 0 adds nothing to the first column's term (squares are
  // never -0) and keeps a matrix without columns at distance 0.
  const double* p = ptr_ + row;
  double sum = 0.0;
  for (std::size_t c = 0; c < ncol_; ++c) {
    const double d = p[c * nrow_] - point[c];
    sum += d * d;
  }
  return sum;
}

Matrix MatrixView::product(MatrixView mat) const {
  if (!(ncol_ == mat.nrow_)) panic("assertion failed: self.ncol() == mat.nrow()");
  std::vector<double> out(nrow_ * mat.ncol_, 0.0);
  const double* a = ptr_;
  for (std::size_t j = 0; j < mat.ncol_; ++j) {
    double* col = out.data() + j * nrow_;
    for (std::size_t k = 0; k < ncol_; ++k) {
      const double b = mat.at(k, j);
      const double* acol = a + k * nrow_;
      // With the row index innermost, both `col` and `acol` are walked contiguously; each output
      // column is built up as a sum of columns of this matrix weighted by `b`.
      for (std::size_t i = 0; i < nrow_; ++i) col[i] += acol[i] * b;
    }
  }
  return Matrix(std::move(out), nrow_);
}

void Matrix::resize(std::size_t rows, std::size_t cols) {
  if (!(rows > 0 && cols > 0)) panic("assertion failed: rows > 0 && cols > 0");
  // Keeps the flat sequence of elements, not their (row, col) places, unless the row count is
  // unchanged. A 2x2 block 1, 2, 3, 4 resized to 3x2 has columns (1, 2, 3) and (4, 0, 0), so entry
  // (0, 1) turns from 3 into 4.
  data_.resize(rows * cols, 0.0);
  nrow_ = rows;
  ncol_ = cols;
}

void Matrix::swap_rows(std::size_t a, std::size_t b) {
  for (std::size_t c = 0; c < ncol_; ++c) std::swap(data_[a + c * nrow_], data_[b + c * nrow_]);
}

// Gauss-Jordan elimination in place. Rows (2, 4) and (1, 3) become (1, 2) and (0, 1) after the
// first pivot, and the second pivot clears the 2 above it, leaving the identity.
void Matrix::reduced_row_echelon_form() {
  if (nrow_ == 0) return;
  auto el = [this](std::size_t r, std::size_t c) -> double& { return data_[r + c * nrow_]; };
  std::size_t lead = 0;
  for (std::size_t r = 0; r < nrow_; ++r) {
    if (lead >= ncol_) return;
    // Pivot: the first row from r down with a non-zero entry in `lead`;
    // columns without one are skipped. NaN counts as non-zero.
    std::size_t i = r;
    while (el(i, lead) == 0.0) {
      ++i;
      if (i == nrow_) {
        i = r;
        ++lead;
        if (lead == ncol_) return;
      }
    }
    if (i != r) swap_rows(i, r);

    const double h = el(r, lead);
    if (h != 1.0) {
      // Stored as exactly 1 instead of computed. Columns left of `lead` are already zero in this
      // row, so the division starts to the right of it.
      el(r, lead) = 1.0;
      for (std::size_t c = lead + 1; c < ncol_; ++c) el(r, c) /= h;
    }

    // Rows above the pivot are cleared too, which makes the form reduced; the pivot row itself
    // must be skipped or it would erase itself.
    for (std::size_t k = 0; k < nrow_; ++k) {
      if (k == r) continue;
      // Copied before the entry is overwritten with zero, because the loop below still needs the
      // factor.
      const double m = el(k, lead);
      if (m == 0.0) continue;
      el(k, lead) = 0.0;
      for (std::size_t c = lead + 1; c < ncol_; ++c) el(k, c) -= el(r, c) * m;
    }
    ++lead;
  }
}

}  // namespace ovisk_utils
