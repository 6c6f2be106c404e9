#include "split_methods.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../result.h"

namespace ovisk_utils {

namespace {

constexpr double kMax = std::numeric_limits<double>::max();

struct Partition {
  std::size_t n_left;
  double largest_left;
  double smallest_right;
};

// One scan from the front with a moving end. Postcondition: the first n_left
// units have coordinate <= v (< v when not left_inclusive); every other unit,
// NaN coordinates included, follows them.
Partition partition(MatrixView data, std::span<std::size_t> units, std::size_t d, double v,
                    bool left_inclusive) {
  std::size_t i = 0;
  std::size_t end = units.size();
  Partition p{0, -kMax, kMax};
  while (i < end) {
    const double x = data.at(units[i], d);
    if (left_inclusive ? x <= v : x < v) {
      p.largest_left = std::max(p.largest_left, x);
      ++i;
      p.n_left = i;
    } else {
      --end;
      std::swap(units[i], units[end]);
      p.smallest_right = std::min(p.smallest_right, x);
    }
  }
  return p;
}

// Up to this many dimensions, the order of dimensions lives on the stack.
constexpr std::size_t kStackDimensions = 20;

}  // namespace

std::optional<Split> midpoint_slide(const Borders& borders, MatrixView data,
                                    std::span<std::size_t> units) {
  OVISK_ASSERT(borders.size() == data.ncol());
  if (units.empty() || borders.empty()) return std::nullopt;
  const std::size_t n = units.size();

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
    Partition p = partition(data, units, d, v, true);
    if (p.n_left > 0 && p.n_left < n) return Split{p.n_left, d, v, true};

    // Both slides accept only a cut with units on either side. For numbers
    // that is always so unless every unit shares the coordinate; it also
    // rules out a cut when every unit is NaN (smallest-right stays at the
    // largest double) or at -inf (largest-left stays at its negative).
    if (p.n_left == 0) {
      // All units above the midpoint: slide the cut down onto the smallest
      // coordinate; the units at it go left.
      v = p.smallest_right;
      p = partition(data, units, d, v, true);
      if (p.n_left > 0 && p.n_left < n) return Split{p.n_left, d, v, true};
    } else {
      // All units at or below the midpoint: slide the cut up onto the largest
      // coordinate; the units at it go right.
      v = p.largest_left;
      p = partition(data, units, d, v, false);
      if (p.n_left > 0 && p.n_left < n) return Split{p.n_left, d, v, false};
    }
    // All units share this coordinate: try the next dimension.
  }
  return std::nullopt;
}

}  // namespace ovisk_utils
