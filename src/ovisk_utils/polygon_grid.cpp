#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/polygon_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

namespace {

// An x range of a row: [lo, hi].
struct Span {
  double lo;
  double hi;
};

bool span_before(const Span& a, const Span& b) {
  return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi);
}

// What one feature's rows hold, in rows jlo.. of the lattice: the x of every
// crossing of an edge under the half-open rule (an edge from y1 to y2 counts
// for the rows with min(y1, y2) <= y < max(y1, y2)), and the x ranges within
// rounding of any edge that meets the row, ends included. Stored row by row
// (offsets `first`), reused from feature to feature.
struct Rows {
  std::vector<std::size_t> crossing_first;
  std::vector<double> crossings;
  std::vector<std::size_t> zone_first;
  std::vector<Span> zones;
  // Where the next crossing and zone of each row go while filling.
  std::vector<std::size_t> crossing_next;
  std::vector<std::size_t> zone_next;
};

// The lattice of the rows and columns of one feature, and its points'
// coordinates, rounded as the header says.
struct FeatureLattice {
  const Lattice& grid;
  double jlo;
  double jhi;
  double ilo;
  double ihi;

  std::size_t rows() const { return static_cast<std::size_t>(jhi - jlo) + 1; }
  double y_of(double j) const { return grid.oy + j * grid.h; }
  double shift_of(double j) const {
    return grid.hexagonal && std::fmod(j, 2.0) != 0.0 ? 0.5 : 0.0;
  }
  double x_of(double i, double shift) const { return grid.ox + (i + shift) * grid.d; }
};

// Calls visit(row, y, x1, y1, x2, y2) for every edge of the feature's rings
// and every row that the edge's y range [min, max] meets (ends included).
template <class Visit>
void for_each_edge_row(const PolygonRings& rings, std::span<const std::size_t> feature_rings,
                       const FeatureLattice& lat, Visit&& visit) {
  const double oy = lat.grid.oy;
  const double h = lat.grid.h;
  for (std::size_t r : feature_rings) {
    const std::size_t start = r == 0 ? 0 : rings.ends[r - 1];
    const std::size_t end = rings.ends[r];
    if (end <= start) continue;
    const bool closed = rings.xs[end - 1] == rings.xs[start] && rings.ys[end - 1] == rings.ys[start];
    const std::size_t last = closed ? end - 1 : end;
    for (std::size_t k = start; k < last; ++k) {
      const std::size_t next = k + 1 < end ? k + 1 : start;
      const double x1 = rings.xs[k];
      const double y1 = rings.ys[k];
      const double x2 = rings.xs[next];
      const double y2 = rings.ys[next];
      const double ylo = std::min(y1, y2);
      const double yhi = std::max(y1, y2);
      // One row of slack either way: the rows are then tested exactly.
      const double from = std::max(lat.jlo, std::floor((ylo - oy) / h) - 1.0);
      const double to = std::min(lat.jhi, std::ceil((yhi - oy) / h) + 1.0);
      for (double j = from; j <= to; j += 1.0) {
        const double y = lat.y_of(j);
        if (y < ylo || y > yhi) continue;
        visit(static_cast<std::size_t>(j - lat.jlo), y, x1, y1, x2, y2);
      }
    }
  }
}

// The edge's crossing of row y, with the bound on its rounding error: the
// three roundings of t = (y - y1) / (y2 - y1) and the two of x1 + t (x2 -
// x1) stay well within 16 units in the last place of max(|x1|, |x2|).
Span crossing_zone(double y, double x1, double y1, double x2, double y2, double* crossing) {
  if (y1 == y2) {
    *crossing = x1;
    return {std::min(x1, x2), std::max(x1, x2)};
  }
  const double t = (y - y1) / (y2 - y1);
  const double x = x1 + t * (x2 - x1);
  *crossing = x;
  const double margin = 32.0 * std::numeric_limits<double>::epsilon() *
                            std::max(std::fabs(x1), std::fabs(x2)) +
                        16.0 * std::numeric_limits<double>::denorm_min();
  return {x - margin, x + margin};
}

bool counts_for_row(double y, double y1, double y2) { return (y1 <= y) != (y2 <= y); }

// Fills `rows` for one feature: two passes over its edges, one to count
// what each row gets and one to place it (in edge order; sorted later).
void collect_rows(const PolygonRings& rings, std::span<const std::size_t> feature_rings,
                  const FeatureLattice& lat, Rows& rows) {
  const std::size_t n = lat.rows();
  rows.crossing_first.assign(n + 1, 0);
  rows.zone_first.assign(n + 1, 0);
  for_each_edge_row(rings, feature_rings, lat,
                    [&](std::size_t row, double y, double, double y1, double, double y2) {
                      rows.zone_first[row + 1] += 1;
                      if (counts_for_row(y, y1, y2)) rows.crossing_first[row + 1] += 1;
                    });
  for (std::size_t r = 0; r < n; ++r) {
    rows.crossing_first[r + 1] += rows.crossing_first[r];
    rows.zone_first[r + 1] += rows.zone_first[r];
  }
  rows.crossings.resize(rows.crossing_first[n]);
  rows.zones.resize(rows.zone_first[n]);
  rows.crossing_next.assign(rows.crossing_first.begin(), rows.crossing_first.end() - 1);
  rows.zone_next.assign(rows.zone_first.begin(), rows.zone_first.end() - 1);
  for_each_edge_row(rings, feature_rings, lat,
                    [&](std::size_t row, double y, double x1, double y1, double x2, double y2) {
                      double x = 0.0;
                      rows.zones[rows.zone_next[row]++] = crossing_zone(y, x1, y1, x2, y2, &x);
                      if (counts_for_row(y, y1, y2)) rows.crossings[rows.crossing_next[row]++] = x;
                    });
}

// Counts the points made and stops the scan once there are more than the
// limit.
struct Budget {
  std::size_t limit;
  std::size_t used = 0;
  bool exceeded = false;
  bool take() {
    if (used == limit) {
      exceeded = true;
      return false;
    }
    ++used;
    return true;
  }
};

// The lattice points of one row that lie inside the feature or within a
// zone, left to right: emit(x, y, near).
template <class Emit>
void scan_row(std::span<double> crossings, std::span<Span> zones, const FeatureLattice& lat,
              double j, std::vector<Span>& ranges, std::vector<Span>& merged, Budget& budget,
              Emit&& emit) {
  if (crossings.size() % 2 != 0) panic("an even number of crossings in every row");
  if (crossings.empty() && zones.empty()) return;
  std::sort(crossings.begin(), crossings.end());
  std::sort(zones.begin(), zones.end(), span_before);
  // Zones merged into disjoint ranges.
  merged.clear();
  for (const Span& z : zones) {
    if (!merged.empty() && z.lo <= merged.back().hi) {
      merged.back().hi = std::max(merged.back().hi, z.hi);
    } else {
      merged.push_back(z);
    }
  }
  // The columns to look at: those of each inside stretch and each zone, one
  // column of slack either way (each point is then classified exactly).
  const double s = lat.shift_of(j);
  const double ox = lat.grid.ox;
  const double d = lat.grid.d;
  ranges.clear();
  auto add_columns = [&](double lo, double hi) {
    const double from = std::max(lat.ilo, std::floor((lo - ox) / d - s) - 1.0);
    const double to = std::min(lat.ihi, std::ceil((hi - ox) / d - s) + 1.0);
    if (from <= to) ranges.push_back({from, to});
  };
  for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) add_columns(crossings[k], crossings[k + 1]);
  for (const Span& z : merged) add_columns(z.lo, z.hi);
  std::sort(ranges.begin(), ranges.end(), span_before);

  const double y = lat.y_of(j);
  std::size_t c = 0;  // crossings left of the point
  std::size_t z = 0;  // the first zone not wholly left of the point
  double next = -std::numeric_limits<double>::infinity();  // first column not yet looked at
  for (const Span& range : ranges) {
    for (double i = std::max(range.lo, next); i <= range.hi; i += 1.0) {
      const double x = lat.x_of(i, s);
      while (c < crossings.size() && crossings[c] < x) ++c;
      while (z < merged.size() && merged[z].hi < x) ++z;
      const bool near = z < merged.size() && merged[z].lo <= x;
      if (near || c % 2 == 1) {
        if (!budget.take()) return;
        emit(x, y, near);
      }
    }
    next = std::max(next, range.hi + 1.0);
  }
}

// Runs emit(x, y, feature, near) for every point, in the order of the
// header, while the budget lasts.
template <class Emit>
Status<InputError> each_grid_point(const PolygonRings& rings, const Lattice& grid,
                                   std::size_t max_points, Emit&& emit) {
  if (rings.ends.size() != rings.features.size()) panic("one feature per ring");
  if (rings.xs.size() != rings.ys.size()) panic("as many x as y");
  for (std::size_t r = 0; r < rings.ends.size(); ++r) {
    if (rings.ends[r] > rings.xs.size() || (r > 0 && rings.ends[r] < rings.ends[r - 1]))
      panic("rings in order within the vertices");
  }
  // The rings by feature, in ring order within a feature.
  std::vector<std::pair<std::size_t, std::size_t>> order(rings.features.size());
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = {rings.features[r], r};
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> own;

  const double max_rows = static_cast<double>(polygon_grid_max_rows(max_points));
  Budget budget{max_points};
  Rows rows;
  std::vector<Span> ranges;
  std::vector<Span> merged;
  for (std::size_t at = 0; at < order.size();) {
    const std::size_t f = order[at].first;
    own.clear();
    for (; at < order.size() && order[at].first == f; ++at) own.push_back(order[at].second);
    double xmin = std::numeric_limits<double>::infinity();
    double xmax = -xmin;
    double ymin = xmin;
    double ymax = -xmin;
    for (std::size_t r : own) {
      for (std::size_t k = r == 0 ? 0 : rings.ends[r - 1]; k < rings.ends[r]; ++k) {
        xmin = std::min(xmin, rings.xs[k]);
        xmax = std::max(xmax, rings.xs[k]);
        ymin = std::min(ymin, rings.ys[k]);
        ymax = std::max(ymax, rings.ys[k]);
      }
    }
    if (!(xmin <= xmax)) continue;  // no vertices: an empty feature
    const FeatureLattice lat{grid, std::floor((ymin - grid.oy) / grid.h),
                             std::ceil((ymax - grid.oy) / grid.h),
                             std::floor((xmin - grid.ox) / grid.d) - 1.0,
                             std::ceil((xmax - grid.ox) / grid.d)};
    // Row and column numbers count in steps of 1 only below 2^52.
    constexpr double whole = 4503599627370496.0;
    for (double v : {lat.jlo, lat.jhi, lat.ilo, lat.ihi}) {
      if (!(std::fabs(v) < whole)) {
        return err(InputError::invalid_range_f64(v, -whole, whole));
      }
    }
    const double span = lat.jhi - lat.jlo + 1.0;
    if (!(span <= max_rows)) {
      return err(InputError::invalid_range_usize(
          span < 1e18 ? static_cast<std::size_t>(span) : std::size_t(1e18), 1,
          static_cast<std::size_t>(max_rows)));
    }
    collect_rows(rings, own, lat, rows);
    const std::size_t n = lat.rows();
    for (std::size_t r = 0; r < n; ++r) {
      std::span<double> crossings(rows.crossings.data() + rows.crossing_first[r],
                                  rows.crossing_first[r + 1] - rows.crossing_first[r]);
      std::span<Span> zones(rows.zones.data() + rows.zone_first[r],
                            rows.zone_first[r + 1] - rows.zone_first[r]);
      scan_row(crossings, zones, lat, lat.jlo + static_cast<double>(r), ranges, merged, budget,
               [&](double x, double y, bool near) { emit(x, y, f, near); });
      if (budget.exceeded) {
        return err(InputError::invalid_range_usize(max_points + 1, 0, max_points));
      }
    }
  }
  return Unit{};
}

}  // namespace

std::size_t polygon_grid_max_rows(std::size_t max_points) {
  const std::size_t cap = (std::size_t(1) << 40);
  return max_points > cap ? 16 * cap : 16 * max_points + (std::size_t(1) << 20);
}

Result<GridPoints, InputError> polygon_grid(const PolygonRings& rings, const Lattice& lattice,
                                            std::size_t max_points) {
  std::size_t n = 0;
  auto counted = each_grid_point(rings, lattice, max_points,
                                 [&](double, double, std::size_t, bool) { ++n; });
  if (!counted.ok()) return counted.take_error();
  GridPoints out;
  out.x.reserve(n);
  out.y.reserve(n);
  out.feature.reserve(n);
  out.near.reserve(n);
  auto made = each_grid_point(rings, lattice, max_points,
                              [&](double x, double y, std::size_t f, bool near) {
                                out.x.push_back(x);
                                out.y.push_back(y);
                                out.feature.push_back(f);
                                out.near.push_back(near ? 1 : 0);
                              });
  if (!made.ok()) panic("the second pass makes what the first counted");
  return out;
}

}  // namespace ovisk_utils
