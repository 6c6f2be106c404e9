// Dense column-major matrix of doubles, borrowed or owned.
//
// A borrowed matrix views a block owned elsewhere (an R vector) and never
// writes to it: the first write, resize or reduction copies the block and the
// matrix owns its data from then on.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ovisk_utils {

class Matrix {
 public:
  // Owned data with `rows` rows; the column count is data.size() / rows.
  Matrix(std::vector<double> data, std::size_t rows);
  // Borrowed view of `data` with `rows` rows; nothing is copied.
  static Matrix borrowed(std::span<const double> data, std::size_t rows);
  static Matrix zeros(std::size_t rows, std::size_t cols);

  std::size_t nrow() const { return nrow_; }
  std::size_t ncol() const { return ncol_; }
  bool is_borrowed() const { return is_borrowed_; }
  // All elements, column by column.
  std::span<const double> data() const { return {ptr(), nrow_ * ncol_}; }

  // All elements, column by column, for writing (copies a borrowed block).
  std::span<double> data_mut() {
    make_owned();
    return {owned_.data(), nrow_ * ncol_};
  }

  double get(std::size_t row, std::size_t col) const;
  void set(std::size_t row, std::size_t col, double value);
  // Unchecked read for hot loops whose indices are known to be in range.
  double at(std::size_t row, std::size_t col) const { return ptr()[row + col * nrow_]; }

  // Elements of one row in column order.
  std::vector<double> row(std::size_t row) const;
  void row_into(std::size_t row, std::span<double> out) const;

  // Squared Euclidean distance between `point` and a row, summed in column
  // order starting from the first column's term.
  double distance_to_row(std::span<const double> point, std::size_t row) const;

  Matrix product(const Matrix& mat) const;
  void resize(std::size_t rows, std::size_t cols);
  void reduced_row_echelon_form();

 private:
  Matrix() = default;
  const double* ptr() const { return is_borrowed_ ? borrowed_ : owned_.data(); }
  void make_owned();
  void swap_rows(std::size_t a, std::size_t b);

  const double* borrowed_ = nullptr;
  bool is_borrowed_ = false;
  std::vector<double> owned_;
  std::size_t nrow_ = 0;
  std::size_t ncol_ = 0;
};

}  // namespace ovisk_utils
