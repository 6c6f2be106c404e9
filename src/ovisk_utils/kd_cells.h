// Cells of a k-d partition of units into tiles of about equal probability
// sums, for drawing a frame tile by tile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ovisk_utils/matrix.h"

namespace ovisk_utils {

// The cell (1, 2, ...) of every unit of a partition into `cells` cells:
// a cell of k cells (at first all units and `cells`) is cut across its
// widest coordinate (the first of equally wide ones), its units in order of
// that coordinate, then of their ids; the first part has the units whose
// running probability sum stays below floor(k / 2) / k of the cell's (at
// least one unit and at most all but one), and is cut again into floor(k /
// 2) cells, the rest into k - floor(k / 2). A cell whose probabilities are
// all 0 is cut by unit counts instead; a cell of one unit, or of k = 1, is
// a cell of the result. Cells are numbered in the order they are made, the
// first part's before the rest's.
//
// The sums are made as R makes sum() and cumsum(): added in extended
// precision (long double) in the order of the units, each rounded to double
// once, so that the cells are those of the same partition written in R.
// Each coordinate is sorted once (a radix sort of (value, id) keys); the cuts
// then split the sorted lists in place, keeping their order.
std::vector<std::int32_t> kd_cells(std::span<const double> prob, MatrixView x, std::size_t cells);

// The most units kd_cells() takes (they are counted in 32 bits).
std::size_t kd_cells_max_units();

}  // namespace ovisk_utils
