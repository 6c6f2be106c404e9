#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <tuple>
#include <vector>

#include "ovisk_utils/polygon_grid.h"

using ovisk_utils::GridPoints;
using ovisk_utils::Lattice;
using ovisk_utils::PolygonRings;

namespace {

constexpr double pi = 3.141592653589793;

// Rings as the test writes them: per ring its vertices and its feature.
struct Layer {
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> features;

  void add(std::vector<std::pair<double, double>> ring, std::size_t feature) {
    for (auto [x, y] : ring) {
      xs.push_back(x);
      ys.push_back(y);
    }
    ends.push_back(xs.size());
    features.push_back(feature);
  }
  PolygonRings rings() const { return {xs, ys, ends, features}; }
};

GridPoints grid_of(const Layer& layer, const Lattice& lattice, std::size_t max_points = 1000000) {
  auto r = ovisk_utils::polygon_grid(layer.rings(), lattice, max_points);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : GridPoints{};
}

// Even-odd rule by brute force over every edge (half-open in y), and the
// point's least distance to an edge.
bool inside_brute(const Layer& layer, std::size_t feature, double x, double y, double* gap) {
  bool in = false;
  *gap = INFINITY;
  std::size_t start = 0;
  for (std::size_t r = 0; r < layer.ends.size(); ++r) {
    const std::size_t end = layer.ends[r];
    if (layer.features[r] == feature) {
      for (std::size_t k = start; k < end; ++k) {
        const std::size_t next = k + 1 < end ? k + 1 : start;
        const double x1 = layer.xs[k], y1 = layer.ys[k], x2 = layer.xs[next], y2 = layer.ys[next];
        if ((y1 <= y) != (y2 <= y) && x < x1 + (y - y1) * (x2 - x1) / (y2 - y1)) in = !in;
        // Distance to the segment.
        const double dx = x2 - x1, dy = y2 - y1;
        const double len = dx * dx + dy * dy;
        double t = len > 0 ? ((x - x1) * dx + (y - y1) * dy) / len : 0;
        t = std::fmin(1, std::fmax(0, t));
        *gap = std::fmin(*gap, std::hypot(x - (x1 + t * dx), y - (y1 + t * dy)));
      }
    }
    start = end;
  }
  return in;
}

std::vector<std::pair<double, double>> star(double cx, double cy, double r, std::size_t n,
                                            std::mt19937& gen, bool clockwise) {
  std::uniform_real_distribution<double> wobble(0.5, 1.0);
  std::vector<std::pair<double, double>> ring;
  for (std::size_t k = 0; k < n; ++k) {
    double a = 2 * pi * static_cast<double>(k) / static_cast<double>(n);
    if (clockwise) a = -a;
    const double rr = r * wobble(gen);
    ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
  }
  ring.push_back(ring.front());
  return ring;
}

}  // namespace

TEST(PolygonGrid, SquareOnRegularAndHexagonalLattices) {
  Layer layer;
  layer.add({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1);
  // Offsets inside a cell: no point on an edge, so 10 x 10 points, none near.
  const GridPoints g = grid_of(layer, {0.25, 0.5, 1, 1, false});
  ASSERT_EQ(g.x.size(), 100u);
  for (std::size_t k = 0; k < 100; ++k) {
    EXPECT_EQ(g.x[k], 0.25 + static_cast<double>(k % 10)) << k;
    EXPECT_EQ(g.y[k], 0.5 + static_cast<double>(k / 10)) << k;
    EXPECT_EQ(g.feature[k], 1u);
    EXPECT_EQ(g.near[k], 0);
  }
  // Hexagonal: odd rows shifted by half a spacing, rows sqrt(3)/2 apart.
  const double h = std::sqrt(3.0) / 2;
  const GridPoints hex = grid_of(layer, {0.25, 0.1, 1, h, true});
  std::size_t odd_first = 0;
  for (std::size_t k = 0; k < hex.x.size(); ++k) {
    const double j = std::round((hex.y[k] - 0.1) / h);
    EXPECT_EQ(hex.y[k], 0.1 + j * h);
    const double shift = std::fmod(j, 2.0) != 0 ? 0.5 : 0.0;
    const double i = std::round((hex.x[k] - 0.25) / 1 - shift);
    EXPECT_EQ(hex.x[k], 0.25 + (i + shift) * 1);
    if (j == 1 && odd_first == 0) odd_first = k;
  }
  EXPECT_EQ(hex.x[odd_first], 0.75);
}

TEST(PolygonGrid, PointsOnEdgesAndVerticesAreNear) {
  Layer layer;
  // A triangle with a horizontal base on row 0 and its apex on a lattice point.
  layer.add({{0, 0}, {4, 0}, {2, 2}, {0, 0}}, 1);
  const GridPoints g = grid_of(layer, {0, 0, 1, 1, false});
  // Row 0: 0..4 near (on the base); row 1: 1 and 3 near (on the sides), 2
  // inside; row 2: the apex near.
  std::vector<std::tuple<double, double, int>> want = {
      {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {1, 1, 1}, {2, 1, 0}, {3, 1, 1},
      {2, 2, 1}};
  ASSERT_EQ(g.x.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(g.x[k], std::get<0>(want[k])) << k;
    EXPECT_EQ(g.y[k], std::get<1>(want[k])) << k;
    EXPECT_EQ(g.near[k], std::get<2>(want[k])) << k;
  }
}

TEST(PolygonGrid, AgreesWithBruteForceAwayFromEdges) {
  std::mt19937 gen(7);
  for (int round = 0; round < 20; ++round) {
    Layer layer;
    // Feature 3 before feature 1 in the input, a hole in feature 1, a ring
    // of feature 3 after the others: features come out in order anyway.
    layer.add(star(50, 50, 30, 40, gen, false), 3);
    layer.add(star(20, 20, 15, 25, gen, false), 1);
    layer.add(star(20, 20, 4, 12, gen, true), 1);
    layer.add(star(80, 80, 10, 9, gen, false), 3);
    std::uniform_real_distribution<double> u(0, 1);
    const bool hex = round % 2 == 1;
    const double d = 0.7 + 2 * u(gen);
    const Lattice lattice{u(gen) * d, u(gen) * d, d, hex ? d * std::sqrt(3.0) / 2 : d, hex};
    const GridPoints g = grid_of(layer, lattice);
    // Every point listed is inside or near; in order within each feature.
    std::size_t listed = 0;
    for (std::size_t k = 0; k < g.x.size(); ++k) {
      double gap = 0;
      const bool in = inside_brute(layer, g.feature[k], g.x[k], g.y[k], &gap);
      EXPECT_TRUE(in || (g.near[k] == 1 && gap < 1e-9)) << round << " " << k;
      if (g.near[k] == 0) {
        EXPECT_TRUE(in) << k;
      }
      if (k > 0) {
        EXPECT_TRUE(g.feature[k - 1] < g.feature[k] ||
                    (g.feature[k - 1] == g.feature[k] &&
                     (g.y[k - 1] < g.y[k] || (g.y[k - 1] == g.y[k] && g.x[k - 1] < g.x[k]))))
            << k;
      }
    }
    // Every lattice point inside is listed: count them by brute force.
    for (std::size_t f : {1u, 3u}) {
      std::size_t count = 0;
      for (double j = -5; j <= 200; j += 1) {
        const double y = lattice.oy + j * lattice.h;
        const double s = hex && std::fmod(j, 2.0) != 0 ? 0.5 : 0.0;
        for (double i = -5; i <= 200; i += 1) {
          const double x = lattice.ox + (i + s) * lattice.d;
          double gap = 0;
          if (inside_brute(layer, f, x, y, &gap) && gap > 1e-9) ++count;
        }
      }
      std::size_t found = 0;
      for (std::size_t k = 0; k < g.x.size(); ++k) found += g.feature[k] == f && g.near[k] == 0;
      EXPECT_EQ(found, count) << round << " feature " << f;
      listed += found;
    }
    EXPECT_GT(listed, 100u);
  }
}

TEST(PolygonGrid, OpenRingsCloseThemselvesAndEmptyFeaturesGiveNothing) {
  Layer closed;
  closed.add({{0, 0}, {7, 1}, {5, 6}, {1, 5}, {0, 0}}, 1);
  Layer open;
  open.add({{0, 0}, {7, 1}, {5, 6}, {1, 5}}, 1);
  open.ends.push_back(open.xs.size());  // a ring of no vertices
  open.features.push_back(2);
  const Lattice lattice{0.3, 0.2, 0.5, 0.5, false};
  const GridPoints a = grid_of(closed, lattice);
  const GridPoints b = grid_of(open, lattice);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.feature, b.feature);
  EXPECT_GT(a.x.size(), 50u);
}

TEST(PolygonGrid, RefusesMorePointsOrRowsThanAllowed) {
  Layer layer;
  layer.add({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1);
  const Lattice lattice{0.25, 0.5, 1, 1, false};
  // Exactly 100 points: a limit of 100 takes them, 99 does not.
  auto fits = ovisk_utils::polygon_grid(layer.rings(), lattice, 100);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->x.size(), 100u);
  auto over = ovisk_utils::polygon_grid(layer.rings(), lattice, 99);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_string(), "invalid range: 100 must be in the closed range [0, 99]");
  // A lattice far finer than any limit of rows: refused before its rows are held.
  auto fine = ovisk_utils::polygon_grid(layer.rings(), {0, 0, 1, 1e-9, false}, 10);
  ASSERT_FALSE(fine.ok());
  EXPECT_EQ(ovisk_utils::polygon_grid_max_rows(10), 160u + (1u << 20));
}
