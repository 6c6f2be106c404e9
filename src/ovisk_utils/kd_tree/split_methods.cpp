#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/kd_tree/split_methods.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

namespace {

constexpr double kMax = std::numeric_limits<double>::max();

struct Partition {
  std::size_t n_left;
  double largest_left;
  double smallest_right;
};

// The units of a slice read through the data by id.
struct ById {
  MatrixView data;
  std::span<std::size_t> units;
  std::size_t size() const { return units.size(); }
  double at(std::size_t i, std::size_t d) const { return data.at(units[i], d); }
  void swap(std::size_t i, std::size_t j) { std::swap(units[i], units[j]); }
};

// The units of a slice with their coordinate rows beside them.
struct WithRows {
  std::span<double> rows;
  std::size_t ncol;
  std::span<std::size_t> units;
  std::size_t size() const { return units.size(); }
  double at(std::size_t i, std::size_t d) const { return rows[i * ncol + d]; }
  void swap(std::size_t i, std::size_t j) {
    std::swap(units[i], units[j]);
    std::swap_ranges(rows.begin() + static_cast<std::ptrdiff_t>(i * ncol),
                     rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * ncol),
                     rows.begin() + static_cast<std::ptrdiff_t>(j * ncol));
  }
};

// One scan from the front with a moving end. Postcondition: the first n_left
// units have coordinate <= v (< v when not left_inclusive); every other unit,
// NaN coordinates included, follows them.
template <class Slice>
Partition partition(Slice& slice, std::size_t d, double v, bool left_inclusive) {
  std::size_t i = 0;
  std::size_t end = slice.size();
  Partition p{0, -kMax, kMax};
  while (i < end) {
    const double x = slice.at(i, d);
    if (left_inclusive ? x <= v : x < v) {
      p.largest_left = std::max(p.largest_left, x);
      ++i;
      p.n_left = i;
    } else {
      --end;
      slice.swap(i, end);
      p.smallest_right = std::min(p.smallest_right, x);
    }
  }
  return p;
}

// Up to this many dimensions, the order of dimensions lives on the stack.
constexpr std::size_t kStackDimensions = 20;

template <class Slice>
std::optional<Split> midpoint_slide_in(const Borders& borders, Slice& slice) {
  if (slice.size() == 0 || borders.empty()) return std::nullopt;
  const std::size_t n = slice.size();

  // Dimensions by spread, widest first; a stable sort keeps equal spreads in
  // ascending dimension order.
  std::size_t dims_buf[kStackDimensions];
  std::vector<std::size_t> dims_heap;
  std::span<std::size_t> dims;
  if (borders.size() <= kStackDimensions) {
    dims = std::span<std::size_t>(dims_buf, borders.size());
  } else {
    dims_heap.resize(borders.size());
    dims = dims_heap;
  }
  for (std::size_t j = 0; j < dims.size(); ++j) dims[j] = j;
  auto spread = [&](std::size_t j) { return borders[j].second - borders[j].first; };
  // A NaN spread (a column of equal infinities) sorts last, where the
  // spread test below ends the search.
  auto key = [&](std::size_t j) {
    const double s = spread(j);
    return s == s ? s : -std::numeric_limits<double>::infinity();
  };
  std::stable_sort(dims.begin(), dims.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });

  for (std::size_t d : dims) {
    const double s = spread(d);
    // Every later dimension is at most this wide: nothing left to cut. A NaN
    // spread (infinite borders) cannot be cut either.
    if (!(s > std::numeric_limits<double>::epsilon())) return std::nullopt;

    const double lo = borders[d].first;
    double v = lo + s * 0.5;
    // Finite borders more than the largest double apart: the spread
    // overflowed, and lo + inf would put every unit on one side, peeling one
    // unit per level. Halve each border instead.
    if (std::isinf(s) && std::isfinite(lo) && std::isfinite(borders[d].second))
      v = lo * 0.5 + borders[d].second * 0.5;
    Partition p = partition(slice, d, v, true);
    if (p.n_left > 0 && p.n_left < n) return Split{p.n_left, d, v, true};

    // Both slides accept only a cut with units on either side. For numbers
    // that is always so unless every unit shares the coordinate; it also
    // rules out a cut when every unit is NaN (smallest-right stays at the
    // largest double) or at -inf (largest-left stays at its negative).
    if (p.n_left == 0) {
      // All units above the midpoint: slide the cut down onto the smallest
      // coordinate; the units at it go left.
      v = p.smallest_right;
      p = partition(slice, d, v, true);
      if (p.n_left > 0 && p.n_left < n) return Split{p.n_left, d, v, true};
    } else {
      // All units at or below the midpoint: slide the cut up onto the largest
      // coordinate; the units at it go right.
      v = p.largest_left;
      p = partition(slice, d, v, false);
      if (p.n_left > 0 && p.n_left < n) return Split{p.n_left, d, v, false};
    }
    // All units share this coordinate: try the next dimension.
  }
  return std::nullopt;
}

}  // namespace

std::optional<Split> midpoint_slide(const Borders& borders, MatrixView data,
                                    std::span<std::size_t> units) {
  OVISK_ASSERT(borders.size() == data.ncol());
  ById slice{data, units};
  return midpoint_slide_in(borders, slice);
}

std::optional<Split> midpoint_slide_rows(const Borders& borders, std::span<double> rows,
                                         std::size_t ncol, std::span<std::size_t> units) {
  OVISK_ASSERT(borders.size() == ncol && rows.size() == units.size() * ncol);
  WithRows slice{rows, ncol, units};
  return midpoint_slide_in(borders, slice);
}

}  // namespace ovisk_utils
