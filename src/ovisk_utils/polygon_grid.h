// The points of a regular or hexagonal lattice that lie inside polygons,
// found row by row: each lattice row crosses the polygon's edges at a few
// places, and the points between the first and second crossing, the third
// and fourth, and so on, are inside (the even-odd rule).
//
// A point is decided here only where the rounding of a crossing cannot
// matter: a point within a few units in the last place of an edge (on the
// boundary, or too near it for these sums to tell) is marked `near`, for
// the caller to decide with an exact predicate. Every other point is inside
// or outside by exact comparisons of doubles.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovisk_utils/error.h"
#include "ovisk_utils/result.h"

namespace ovisk_utils {

// Lattice point (i, j) lies at (ox + (i + s_j) d, oy + j h), with s_j = 1/2
// on the odd rows of a hexagonal lattice and 0 otherwise; the sums are
// rounded as written, in that order.
struct Lattice {
  double ox = 0.0;
  double oy = 0.0;
  double d = 1.0;
  double h = 1.0;
  bool hexagonal = false;
};

// Polygons as rings of vertices: ring r has the vertices [ends[r - 1],
// ends[r]) of `xs` and `ys` (ends[-1] = 0), ends non-decreasing, and belongs
// to feature features[r] (any number; the rings of a feature need not be
// next to each other). A ring is closed, whether or not its last vertex
// repeats its first. Coordinates must be finite.
struct PolygonRings {
  std::span<const double> xs;
  std::span<const double> ys;
  std::span<const std::size_t> ends;
  std::span<const std::size_t> features;
};

// The lattice points inside the features, feature by feature (in increasing
// order of their numbers), row by row
// from the lowest row, left to right within a row. The points of feature f
// are those of its rows floor((ymin - oy) / h) to ceil((ymax - oy) / h) and
// columns floor((xmin - ox) / d) - 1 to ceil((xmax - ox) / d), its bounding
// box being (xmin, ymin, xmax, ymax). A point inside two features is listed
// once for each.
struct GridPoints {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::size_t> feature;
  // 1 for a point that lies within rounding of an edge: inside or not, it
  // is the caller's to decide.
  std::vector<unsigned char> near;
};

// The points, or an invalid range error when there would be more than
// `max_points` of them, or when a feature spans more than
// max_rows(max_points) rows of the lattice (its rows are held while it is
// scanned). Counted before they are made: the result holds them exactly.
Result<GridPoints, InputError> polygon_grid(const PolygonRings& rings, const Lattice& lattice,
                                            std::size_t max_points);

// How many rows a feature may span: 16 per point allowed, and 2^20 more.
std::size_t polygon_grid_max_rows(std::size_t max_points);

}  // namespace ovisk_utils
