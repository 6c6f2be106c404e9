// Dense column-major matrices of doubles: a read-only view of a block owned
// elsewhere (`MatrixView`), and a matrix that owns its block (`Matrix`).
//
// Data handed in from R is large and read-only for the whole call, so it is
// seen through a `MatrixView`, which never copies and never writes. A matrix
// that is written to (the cube method's working matrices, the estimators'
// intermediate results) is a `Matrix`; one made from a view copies the block
// once. Every read-only operation takes a `MatrixView`, which an owning
// `Matrix` gives without copying.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ovisk_utils {

class Matrix;

class MatrixView {
 public:
  // A view of `data` with `rows` rows; the column count is data.size() / rows.
  // Nothing is copied: the block must outlive the view.
  MatrixView(std::span<const double> data, std::size_t rows);

  std::size_t nrow() const { return nrow_; }
  std::size_t ncol() const { return ncol_; }
  // All elements, column by column.
  std::span<const double> data() const { return {ptr_, nrow_ * ncol_}; }

  double get(std::size_t row, std::size_t col) const;
  // Unchecked read for hot loops whose indices are known to be in range.
  double at(std::size_t row, std::size_t col) const { return ptr_[row + col * nrow_]; }

  // Elements of one row in column order.
  std::vector<double> row(std::size_t row) const;
  void row_into(std::size_t row, std::span<double> out) const;

  // Squared Euclidean distance between `point` and a row, summed in column
  // order starting from the first column's term.
  double distance_to_row(std::span<const double> point, std::size_t row) const;

  // The owned product self x mat.
  Matrix product(MatrixView mat) const;

 private:
  friend class Matrix;
  // Unchecked: for an owning matrix, whose counts are already checked.
  MatrixView(const double* ptr, std::size_t rows, std::size_t cols)
      : ptr_(ptr), nrow_(rows), ncol_(cols) {}

  const double* ptr_;
  std::size_t nrow_;
  std::size_t ncol_;
};

class Matrix {
 public:
  // Owned data with `rows` rows; the column count is data.size() / rows.
  Matrix(std::vector<double> data, std::size_t rows);
  // An owned copy of the viewed block.
  explicit Matrix(MatrixView view);
  static Matrix zeros(std::size_t rows, std::size_t cols);

  // A read-only view of this matrix, valid until it is resized or dropped.
  MatrixView view() const { return MatrixView(data_.data(), nrow_, ncol_); }
  // A matrix is read wherever a view is. Not a temporary one: its view would
  // outlive it (as in options.spreading = Matrix(...)).
  operator MatrixView() const& { return view(); }
  operator MatrixView() const&& = delete;

  std::size_t nrow() const { return nrow_; }
  std::size_t ncol() const { return ncol_; }
  // All elements, column by column.
  std::span<const double> data() const { return {data_.data(), nrow_ * ncol_}; }
  // All elements, column by column, for writing.
  std::span<double> data_mut() { return {data_.data(), nrow_ * ncol_}; }

  double get(std::size_t row, std::size_t col) const { return view().get(row, col); }
  void set(std::size_t row, std::size_t col, double value);
  // Unchecked read for hot loops whose indices are known to be in range.
  double at(std::size_t row, std::size_t col) const { return data_[row + col * nrow_]; }

  std::vector<double> row(std::size_t row) const { return view().row(row); }
  void row_into(std::size_t row, std::span<double> out) const { view().row_into(row, out); }
  double distance_to_row(std::span<const double> point, std::size_t row) const {
    return view().distance_to_row(point, row);
  }
  Matrix product(MatrixView mat) const { return view().product(mat); }

  void resize(std::size_t rows, std::size_t cols);
  void reduced_row_echelon_form();

 private:
  Matrix() = default;
  void swap_rows(std::size_t a, std::size_t b);

  std::vector<double> data_;
  std::size_t nrow_ = 0;
  std::size_t ncol_ = 0;
};

}  // namespace ovisk_utils
