// Split methods of the k-d tree: given a cell and its units, say where to cut.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_utils/matrix.h"

namespace ovisk_utils {

// One (minimum, maximum) pair per dimension describing a cell.
using Borders = std::vector<std::pair<double, double>>;

struct Split {
  // The first n_left entries of the unit slice are the left units.
  std::size_t n_left;
  std::size_t dimension;
  double value;
  // Whether a coordinate equal to `value` belongs to the left child.
  bool left_inclusive;
};

// A split method may reorder `units`; absent when the cell cannot be cut.
using SplitMethod = std::optional<Split> (*)(const Borders& borders, MatrixView data,
                                             std::span<std::size_t> units);

std::optional<Split> midpoint_slide(const Borders& borders, MatrixView data,
                                    std::span<std::size_t> units);

// midpoint_slide for units whose coordinates travel with them: unit units[k]
// has its coordinates at rows[k * ncol + c], and every move of a unit in the
// slice moves its row alike. Same cuts, same order of units.
std::optional<Split> midpoint_slide_rows(const Borders& borders, std::span<double> rows,
                                         std::size_t ncol, std::span<std::size_t> units);

}  // namespace ovisk_utils
