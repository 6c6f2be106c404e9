// NearestMembership against the list it stands for: for every ordered pair
// of units in the tree, lists(id, other) must say whether Searcher with k = 1
// lists `other` for `id`, on data made of ties (clusters of equal points,
// grids, differences whose squares underflow to 0), coordinates that are not
// numbers or infinite, many dimensions, and trees with units taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "ovisk_utils/kd_tree/nearest_membership.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/matrix.h"
#include "scripted_random.h"
#include "tree_fixtures.h"

using ovisk_utils::Matrix;
using ovisk_utils::NearestMembership;
using ovisk_utils::Node;
using ovisk_utils::Searcher;
using testing_support::StreamRandom;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct Fixture {
  std::string name;
  std::size_t n;
  std::size_t dims;
  std::vector<double> coords;  // column by column
};

// `points` distinct random points on a coarse lattice (so that some
// distances between clusters tie as well), each repeated about n / points
// times in random order.
Fixture clusters(std::size_t n, std::size_t dims, std::size_t points, std::uint64_t seed) {
  StreamRandom r(seed);
  std::vector<double> pool(points * dims);
  for (double& v : pool) v = std::floor(r.uniform() * 4.0);
  Fixture f{"clusters of " + std::to_string(points) + " points, d=" + std::to_string(dims), n,
            dims, std::vector<double>(n * dims)};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = r.integer_below(points);
    for (std::size_t c = 0; c < dims; ++c) f.coords[i + c * n] = pool[k * dims + c];
  }
  return f;
}

// An integer grid with every point twice: ties at 0 and at 1.
Fixture doubled_grid(std::size_t side) {
  const std::size_t n = 2 * side * side;
  Fixture f{"doubled grid", n, 2, std::vector<double>(2 * n)};
  for (std::size_t i = 0; i < n; ++i) {
    f.coords[i] = static_cast<double>((i / 2) % side);
    f.coords[i + n] = static_cast<double>((i / 2) / side);
  }
  return f;
}

// Values whose differences square to 0 (or to a subnormal) although they
// differ, beside far points that make the tree cut between them.
Fixture underflow(std::size_t n, std::uint64_t seed) {
  const double values[] = {0.0, 1e-170, -1e-170, 2e-170, 1e-160, -100.0, 10.0, 10.0};
  StreamRandom r(seed);
  Fixture f{"squares that underflow", n, 2, std::vector<double>(2 * n)};
  for (double& v : f.coords) v = values[r.integer_below(std::size(values))];
  return f;
}

// Clusters with NaN and infinite coordinates sprinkled in.
Fixture not_finite(std::size_t n, std::uint64_t seed) {
  Fixture f = clusters(n, 2, 5, seed);
  f.name = "clusters with NaN and infinities";
  StreamRandom r(seed + 1);
  for (double& v : f.coords) {
    const std::size_t k = r.integer_below(10);
    if (k == 0) v = kNan;
    if (k == 1) v = kInf;
    if (k == 2) v = -kInf;
  }
  return f;
}

void expect_same_as_searcher(const Fixture& f, std::size_t bucket, bool remove_some) {
  SCOPED_TRACE(f.name + ", bucket " + std::to_string(bucket) +
               (remove_some ? ", some removed" : ""));
  const Matrix data(f.coords, f.n);
  Node tree = testing_support::build(data, bucket);
  std::vector<char> in_tree(f.n, 1);
  if (remove_some)
    for (std::size_t i = 1; i < f.n; i += 3) {
      ASSERT_TRUE(tree.remove_unit(i));
      in_tree[i] = 0;
    }
  Searcher searcher(data, 1);
  NearestMembership membership(data);
  std::size_t listed = 0;
  std::size_t checked = 0;
  for (std::size_t id = 0; id < f.n; ++id) {
    if (!in_tree[id]) continue;
    searcher.find_neighbours_of_id(tree, id);
    const auto nn = searcher.neighbours();
    for (std::size_t other = 0; other < f.n; ++other) {
      if (other == id || !in_tree[other]) continue;
      const bool expected = std::find(nn.begin(), nn.end(), other) != nn.end();
      ASSERT_EQ(membership.lists(tree, id, other), expected) << "id " << id << ", other " << other;
      listed += expected;
      ++checked;
    }
  }
  // The fixtures hold both answers many times.
  EXPECT_GT(listed, f.n / 2);
  EXPECT_GT(checked - listed, f.n);
}

TEST(NearestMembership, AgreesWithTheSearchersListOnTiedData) {
  std::vector<Fixture> fixtures = {
      clusters(240, 1, 6, 11),  clusters(240, 2, 6, 12), clusters(240, 3, 12, 13),
      clusters(240, 2, 40, 14), doubled_grid(9),         underflow(160, 15),
      not_finite(200, 16),
  };
  // Past 32 dimensions the traversal prunes by the cutting plane alone.
  Fixture wide = clusters(120, 34, 8, 17);
  wide.name = "clusters, d=34";
  fixtures.push_back(wide);
  for (const Fixture& f : fixtures)
    for (const std::size_t bucket : {1u, 3u, 40u})
      for (const bool remove_some : {false, true}) {
        expect_same_as_searcher(f, bucket, remove_some);
        if (testing::Test::HasFatalFailure()) return;
      }
}

// The two answers that need no traversal.
TEST(NearestMembership, DistanceZeroIsAlwaysListedAndNaNNever) {
  // Unit 1 is cut away from unit 0 by a plane at 0, and their difference
  // squares to 0; unit 3 has a NaN coordinate.
  const Matrix data({-100.0, 0.0, 1e-170, kNan, 10.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 5);
  const Node tree = testing_support::build(data, 1);
  NearestMembership m(data);
  EXPECT_TRUE(m.lists(tree, 1, 2));
  EXPECT_TRUE(m.lists(tree, 2, 1));
  EXPECT_FALSE(m.lists(tree, 1, 3));
  EXPECT_FALSE(m.lists(tree, 3, 1));
  // Unit 0's nearest is unit 1 (a tie with unit 2, both at 100^2).
  EXPECT_TRUE(m.lists(tree, 0, 1));
  EXPECT_TRUE(m.lists(tree, 0, 2));
  EXPECT_FALSE(m.lists(tree, 0, 4));
  EXPECT_FALSE(m.lists(tree, 4, 0));
}

}  // namespace
