#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "reference/debug_text.h"
#include "tree_fixtures.h"

using ovisk_utils::Borders;
using ovisk_utils::Matrix;
using ovisk_utils::midpoint_slide;
using ovisk_utils::Node;
using ovisk_utils::NodeError;
using ovisk_utils::Panic;
using testing_support::all_ids;
using testing_support::build;
using Ids = std::vector<std::size_t>;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

void collect(const Node& node, Ids& out) {
  if (node.is_leaf()) {
    out.insert(out.end(), node.leaf()->units.begin(), node.leaf()->units.end());
    return;
  }
  collect(node.branch()->l, out);
  collect(node.branch()->r, out);
}

// Every unit held by the tree, sorted.
Ids held(const Node& tree) {
  Ids out;
  collect(tree, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t depth(const Node& node) {
  if (node.is_leaf()) return 1;
  return 1 + std::max(depth(node.branch()->l), depth(node.branch()->r));
}

}  // namespace

// ---- build -----------------------------------------------------------------

TEST(KdTree, EmptyListGivesOneEmptyLeaf) {
  const Matrix data({1, 2, 3}, 3);
  const Node tree = build(data, 1, {});
  EXPECT_EQ(reference::debug_text(tree), "Leaf([])");
  const Borders b = Node::borders(data, Ids{});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].first, kMax);
  EXPECT_EQ(b[0].second, -kMax);
}

TEST(KdTree, FewUnitsStayInOneLeafInGivenOrder) {
  const Matrix data({5, 1, 3, 2}, 4);
  EXPECT_EQ(reference::debug_text(build(data, 4, {2, 0, 3, 1})), "Leaf([2, 0, 3, 1])");
}

TEST(KdTree, CoincidentUnitsStayInOneLeafWhateverTheirNumber) {
  const Matrix data({1, 1, 1, 1, 1, 2, 2, 2, 2, 2}, 5);
  EXPECT_EQ(reference::debug_text(build(data, 1)), "Leaf([0, 1, 2, 3, 4])");
}

TEST(KdTree, MidpointSplitsTwoUnits) {
  const Matrix data({0, 1}, 2);
  EXPECT_EQ(reference::debug_text(build(data, 1)),
            "Branch { dim: 0, value: 0.5, l: Leaf([0]), r: Leaf([1]) }");
  EXPECT_TRUE(build(data, 1).branch()->left_inclusive);
}

TEST(KdTree, BordersSkipNotANumber) {
  const Matrix data({3, kNan, -1, 2, kNan, kNan, kNan, kNan}, 4);
  const Borders b = Node::borders(data, all_ids(4));
  EXPECT_EQ(b[0], std::make_pair(-1.0, 3.0));
  EXPECT_EQ(b[1], std::make_pair(kMax, -kMax));  // a column of NaN only
}

TEST(KdTree, BuildErrors) {
  const Matrix data({0, 1, 2}, 3);
  Ids ids = {0, 7, 9};
  auto ghost = Node::new_(data, 1, midpoint_slide, ids);
  ASSERT_FALSE(ghost.ok());
  EXPECT_EQ(ghost.error().kind(), NodeError::Kind::GhostIndex);
  EXPECT_EQ(ghost.error().to_string(), "cannot access non-existing index 7");
  Ids fine = {0, 1};
  EXPECT_EQ(Node::new_(data, 0, midpoint_slide, fine).error().to_string(), "invalid bucket size");
}

// ---- sliding midpoint ------------------------------------------------------

TEST(MidpointSlide, AllBelowMidpointSlidesUpToLargestCoordinate) {
  // 0, 0, 1 in the cell (0, 4): the midpoint 2 takes all three, so the cut
  // slides to 1 with the 1 on the right.
  const Matrix data({1, 0, 0}, 3);
  Ids units = {0, 1, 2};
  const auto split = midpoint_slide({{0.0, 4.0}}, data, units);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->n_left, 2u);
  EXPECT_EQ(split->dimension, 0u);
  EXPECT_EQ(split->value, 1.0);
  EXPECT_FALSE(split->left_inclusive);
  EXPECT_EQ(data.get(units[0], 0), 0.0);
  EXPECT_EQ(data.get(units[1], 0), 0.0);
  EXPECT_EQ(units[2], 0u);
}

TEST(MidpointSlide, AllAboveMidpointSlidesDownToSmallestCoordinate) {
  // 3, 3, 4 in the cell (0, 4): the midpoint 2 takes none, so the cut slides
  // to 3 with both 3s on the left.
  const Matrix data({4, 3, 3}, 3);
  Ids units = {0, 1, 2};
  const auto split = midpoint_slide({{0.0, 4.0}}, data, units);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->n_left, 2u);
  EXPECT_EQ(split->value, 3.0);
  EXPECT_TRUE(split->left_inclusive);
  EXPECT_EQ(units[2], 0u);
}

TEST(MidpointSlide, SpreadOfMachineEpsilonIsNotCut) {
  const double just_above = std::nextafter(kEpsilon, 1.0);
  const Matrix at({0, kEpsilon}, 2);
  const Matrix above({0, just_above}, 2);
  Ids units = {0, 1};
  EXPECT_FALSE(midpoint_slide({{0.0, kEpsilon}}, at, units).has_value());
  const auto split = midpoint_slide({{0.0, just_above}}, above, units);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->n_left, 1u);
  EXPECT_EQ(reference::debug_text(build(at, 1)), "Leaf([0, 1])");
  EXPECT_FALSE(build(above, 1).is_leaf());
}

TEST(MidpointSlide, EqualSpreadsCutLowestDimensionFirst) {
  // Spreads 1, 2, 2: dimension 1 before dimension 2.
  const Matrix three({0, 1, 0, 2, 0, 2}, 2);
  Ids units = {0, 1};
  EXPECT_EQ(midpoint_slide(Node::borders(three, units), three, units)->dimension, 1u);
  // Spreads 2, 2: dimension 0.
  const Matrix two({0, 2, 0, 2}, 2);
  EXPECT_EQ(midpoint_slide(Node::borders(two, units), two, units)->dimension, 0u);
}

TEST(MidpointSlide, WiderDimensionThatCannotBeCutGivesWayToNextOne) {
  // Dimension 0 is wide in the cell but both units share its coordinate.
  const Matrix data({5, 5, 0, 1}, 2);
  Ids units = {0, 1};
  const auto split = midpoint_slide({{0.0, 10.0}, {0.0, 1.0}}, data, units);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->dimension, 1u);
  EXPECT_EQ(split->value, 0.5);
}

// ---- insertion and removal -------------------------------------------------

TEST(KdTree, UnitAtCutValueIsRemovedFromTheSideTheBuildPutIt) {
  // Root cut at 4; the left cell (0, 4) holds 0, 0, 1 and slides its cut to 1
  // with left_inclusive false: unit 2 (at 1) is built into the right leaf.
  const Matrix low({0, 0, 1, 8}, 4);
  Node a = build(low, 2);
  EXPECT_EQ(reference::debug_text(a),
            "Branch { dim: 0, value: 4, l: Branch { dim: 0, value: 1, l: Leaf([0, 1]), "
            "r: Leaf([2]) }, r: Leaf([3]) }");
  EXPECT_TRUE(a.traverse_and_alter_unit(2, false));
  EXPECT_EQ(reference::debug_text(a.branch()->l.branch()->r), "Leaf([])");

  // Root cut at 0; the right cell (0, 4) holds 3, 3, 4 and slides its cut to
  // 3 with left_inclusive true: both 3s are built into the left leaf.
  const Matrix high({3, 3, 4, -4}, 4);
  Node b = build(high, 2);
  const Node& cell = b.branch()->r;
  EXPECT_EQ(cell.branch()->value, 3.0);
  EXPECT_TRUE(cell.branch()->left_inclusive);
  EXPECT_TRUE(b.traverse_and_alter_unit(1, false));
  EXPECT_EQ(reference::debug_text(cell.branch()->l), "Leaf([0])");

  // A unit exactly at the midpoint goes left.
  const Matrix mid({0, 1, 2}, 3);
  Node c = build(mid, 2);
  EXPECT_EQ(reference::debug_text(c), "Branch { dim: 0, value: 1, l: Leaf([0, 1]), r: Leaf([2]) }");
  EXPECT_TRUE(c.remove_unit(1));
  EXPECT_FALSE(c.remove_unit(1));
}

TEST(KdTree, InfiniteCoordinateAtAnInfiniteCutIsFoundByRemoval) {
  // Regression: the cell (1, inf) has the midpoint inf; the build keeps the
  // unit at inf left of it (inf <= inf). A descent by the sign of
  // x - value sees inf - inf = NaN, went right and missed the unit.
  const Matrix data({1, 2, kInf, kNan}, 4);
  Node tree = build(data, 3);
  ASSERT_FALSE(tree.is_leaf());
  EXPECT_EQ(tree.branch()->value, kInf);
  EXPECT_TRUE(tree.branch()->left_inclusive);
  EXPECT_TRUE(tree.traverse_and_alter_unit(2, false));
  EXPECT_TRUE(tree.traverse_and_alter_unit(3, false));
  EXPECT_EQ(held(tree), (Ids{0, 1}));
}

TEST(KdTree, RemoveAndInsertReportWhetherTheLeafChanged) {
  const Matrix data({0, 1, 2, 10}, 4);
  Node tree = build(data, 3, {0, 1, 2});
  EXPECT_EQ(reference::debug_text(tree), "Leaf([0, 1, 2])");
  EXPECT_FALSE(tree.traverse_and_alter_unit(3, false));  // never inserted
  EXPECT_FALSE(tree.insert_unit(1));   // already there
  EXPECT_EQ(reference::debug_text(tree), "Leaf([0, 1, 2])");
  // The last unit fills the place of the removed one.
  EXPECT_TRUE(tree.traverse_and_alter_unit(0, false));
  EXPECT_EQ(reference::debug_text(tree), "Leaf([2, 1])");
  EXPECT_TRUE(tree.traverse_and_alter_unit(3, true));
  EXPECT_TRUE(tree.insert_unit(0));
  EXPECT_EQ(reference::debug_text(tree), "Leaf([2, 1, 3, 0])");
  EXPECT_THROW(tree.traverse_and_alter_unit(4, true), Panic);
}

TEST(KdTree, LeavesGrowPastTheirBuiltSizeWithTheirCoordinates) {
  // Built over units 1 and 4 only, one leaf each; the others come in later
  // (as the hierarchical design returns units the build never saw), so each
  // leaf outgrows the room it was built with, twice.
  const Matrix data({0, 1, 2, 3, 4, 5, 6, 7}, 8);
  Node tree = build(data, 1, {1, 4});
  for (const std::size_t id : {0, 2, 3, 5, 6, 7}) EXPECT_TRUE(tree.insert_unit(id));
  EXPECT_EQ(reference::debug_text(tree), "Branch { dim: 0, value: 2.5, l: Leaf([1, 0, 2]), r: Leaf([4, 3, 5, 6, 7]) }");
  // Every unit is found where it lies, at distance 0.
  ovisk_utils::Searcher searcher(data, 1);
  for (std::size_t id = 0; id < 8; ++id) {
    const double point[] = {static_cast<double>(id)};
    searcher.find_neighbours_of_point(tree, point);
    ASSERT_EQ(searcher.neighbours().size(), 1u);
    EXPECT_EQ(searcher.neighbours()[0], id);
    EXPECT_EQ(searcher.distance_at(0), 0.0);
  }
  // Removal still moves the last unit, with its coordinates, into the gap.
  EXPECT_TRUE(tree.remove_unit(3));
  EXPECT_EQ(reference::debug_text(tree), "Branch { dim: 0, value: 2.5, l: Leaf([1, 0, 2]), r: Leaf([4, 7, 5, 6]) }");
  const double at_seven[] = {7.0};
  searcher.find_neighbours_of_point(tree, at_seven);
  EXPECT_EQ(searcher.neighbours()[0], 7u);
}

// The tree's text with each unit shown as name(unit).
template <class Name>
std::string shape(const Node& node, Name name) {
  if (node.is_leaf()) {
    std::string s = "[";
    for (const std::size_t u : node.leaf()->units) s += std::to_string(name(u)) + " ";
    return s + "]";
  }
  const auto& b = *node.branch();
  return "(" + std::to_string(b.dim) + " " + std::to_string(b.value) + " " +
         std::to_string(b.left_inclusive) + " " + shape(b.l, name) + " " + shape(b.r, name) + ")";
}

TEST(KdTree, RenamedTreeKeepsItsShapeAndFindsUnitsByTheNewData) {
  const Matrix data({5, 1, 4, 2, 3, 0, 4}, 7);
  Node tree = build(data, 2);
  // New names in leaf order; row new_of[i] of the new data is row i of the old.
  Ids old_of;
  tree.for_each_leaf([&](const ovisk_utils::NodeLeaf& leaf) {
    old_of.insert(old_of.end(), leaf.units.begin(), leaf.units.end());
  });
  ASSERT_EQ(old_of.size(), 7u);
  EXPECT_NE(old_of, all_ids(7));
  Ids new_of(7);
  std::vector<double> x(7);
  for (std::size_t k = 0; k < 7; ++k) {
    new_of[old_of[k]] = k;
    x[k] = data.at(old_of[k], 0);
  }
  const Matrix renamed(std::move(x), 7);
  const std::string expected = shape(tree, [&](std::size_t u) { return new_of[u]; });
  tree.rename(renamed, new_of);
  EXPECT_EQ(tree.data().data().data(), renamed.data().data());
  EXPECT_EQ(shape(tree, [](std::size_t u) { return u; }), expected);
  // Removal and insertion walk down by the new data: old unit 6 (at 4, tied
  // with old unit 2) goes and comes back.
  EXPECT_TRUE(tree.traverse_and_alter_unit(new_of[6], false));
  EXPECT_EQ(held(tree).size(), 6u);
  EXPECT_FALSE(tree.traverse_and_alter_unit(new_of[6], false));
  EXPECT_TRUE(tree.traverse_and_alter_unit(new_of[6], true));
  EXPECT_EQ(held(tree), all_ids(7));
}

// The build moves the units' coordinates along with them for the sliding
// midpoint; a split method that is not known to allow that reads the data
// by id. Both must cut alike and leave the units in the same order, with
// the same coordinates, ties and non-finite values included.
TEST(KdTree, BuildWithRowsMovedAlongMatchesTheBuildByIds) {
  const ovisk_utils::SplitMethod by_ids = [](const Borders& b, ovisk_utils::MatrixView d,
                                             std::span<std::size_t> u) {
    return midpoint_slide(b, d, u);
  };
  std::mt19937_64 gen(4471);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  for (int trial = 0; trial < 24; ++trial) {
    const std::size_t dims = 1 + trial % 4;
    const std::size_t n = 1 + below(600);
    const std::size_t bucket = std::vector<std::size_t>{1, 3, 10, 50}[trial % 4];
    std::vector<double> x(n * dims);
    for (double& v : x) {
      v = trial % 3 == 0 ? static_cast<double>(below(4)) : std::uniform_real_distribution<>(0, 1)(gen);
      if (trial % 5 == 0 && below(40) == 0) v = std::vector<double>{kNan, kInf, -kInf}[below(3)];
    }
    const Matrix data(x, n);
    Ids ids = all_ids(n);
    std::shuffle(ids.begin(), ids.end(), gen);
    Ids a = ids, b = ids;
    auto moved = Node::new_(data, bucket, midpoint_slide, a);
    auto read = Node::new_(data, bucket, by_ids, b);
    ASSERT_TRUE(moved.ok() && read.ok());
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    EXPECT_EQ(a, b);
    EXPECT_EQ(reference::debug_text(moved.value()), reference::debug_text(read.value()));
    std::vector<double> ca, cb;
    auto coords = [&](std::vector<double>& out) {
      return [&](const ovisk_utils::NodeLeaf& leaf) {
        out.insert(out.end(), leaf.coords, leaf.coords + leaf.units.size() * leaf.ncol);
      };
    };
    moved.value().for_each_leaf(coords(ca));
    read.value().for_each_leaf(coords(cb));
    ASSERT_EQ(ca.size(), cb.size());
    for (std::size_t k = 0; k < ca.size(); ++k)
      ASSERT_TRUE(ca[k] == cb[k] || (std::isnan(ca[k]) && std::isnan(cb[k]))) << k;
  }
}

// Renamed in leaf order, a tree reads each unit's row of the data through
// the old names: it must answer every query, removal and insertion as a
// tree built over the data renamed alike, ties included.
TEST(KdTree, TreeRenamedInLeafOrderAnswersAsATreeOverRenamedData) {
  std::mt19937_64 gen(9157);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  for (int trial = 0; trial < 12; ++trial) {
    const std::size_t dims = 1 + (trial / 2) % 3;
    const std::size_t n = 200 + below(800);
    const std::size_t bucket = std::vector<std::size_t>{1, 5, 50}[trial % 3];
    std::vector<double> x(n * dims);
    // A coarse lattice (many ties in distance) or spread points, which the
    // weighted searcher answers by its radius search.
    for (double& v : x)
      v = trial % 2 ? std::uniform_real_distribution<>(0, 1)(gen) : static_cast<double>(below(12)) / 4.0;
    const Matrix data(x, n);
    Node mapped = build(data, bucket);
    std::vector<std::uint32_t> old_of;
    mapped.for_each_leaf([&](const ovisk_utils::NodeLeaf& leaf) {
      old_of.insert(old_of.end(), leaf.units.begin(), leaf.units.end());
    });
    ASSERT_EQ(old_of.size(), n);
    Ids new_of(n);
    std::vector<double> y(n * dims);
    for (std::size_t k = 0; k < n; ++k) {
      new_of[old_of[k]] = k;
      for (std::size_t j = 0; j < dims; ++j) y[k + j * n] = data.at(old_of[k], j);
    }
    const Matrix renamed(std::move(y), n);
    // Built from the renamed list in the same order, the build makes the
    // same comparisons, so the same tree under the new names.
    Node plain = build(renamed, bucket, new_of);
    mapped.rename_to_leaf_order(std::span<const std::uint32_t>(old_of));
    ASSERT_EQ(reference::debug_text(mapped), reference::debug_text(plain));

    std::vector<double> prob(n);
    for (double& p : prob) p = 0.02 + 0.1 * static_cast<double>(below(4));
    ovisk_utils::Searcher one_a(data, 1), one_b(renamed, 1), three_a(data, 3), three_b(renamed, 3);
    ovisk_utils::SearcherWeighted w_a(data), w_b(renamed);
    std::vector<bool> in(n, true);
    std::vector<double> point(dims), expected(dims);
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " step " << step);
      const std::size_t id = below(n);
      mapped.row_into(id, point);
      renamed.row_into(id, expected);
      ASSERT_EQ(point, expected);
      // Units leave (and some come back), in both trees alike.
      if (step % 3 == 2) {
        const bool insert = !in[id];
        ASSERT_EQ(mapped.traverse_and_alter_unit(id, insert), plain.traverse_and_alter_unit(id, insert));
        in[id] = insert;
        continue;
      }
      one_a.find_neighbours_of_id(mapped, id);
      one_b.find_neighbours_of_id(plain, id);
      ASSERT_EQ(Ids(one_a.neighbours().begin(), one_a.neighbours().end()),
                Ids(one_b.neighbours().begin(), one_b.neighbours().end()));
      three_a.find_neighbours_of_id(mapped, id);
      three_b.find_neighbours_of_id(plain, id);
      ASSERT_EQ(Ids(three_a.neighbours().begin(), three_a.neighbours().end()),
                Ids(three_b.neighbours().begin(), three_b.neighbours().end()));
      const double sum_a = w_a.find_neighbours_of_point(mapped, prob, point, prob[id]);
      const double sum_b = w_b.find_neighbours_of_point(plain, prob, point, prob[id]);
      ASSERT_EQ(sum_a, sum_b);
      ASSERT_EQ(Ids(w_a.neighbours().begin(), w_a.neighbours().end()),
                Ids(w_b.neighbours().begin(), w_b.neighbours().end()));
    }
    EXPECT_EQ(reference::debug_text(mapped), reference::debug_text(plain));
  }
}

// ---- coordinates that are not finite ---------------------------------------

TEST(KdTree, NonFiniteCoordinatesBuildAndEveryUnitCanBeRemovedAndReinserted) {
  struct Case {
    const char* name;
    std::vector<double> column_major;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"all +inf", {kInf, kInf, kInf, kInf}, 4},
      {"all NaN", {kNan, kNan, kNan, kNan, kNan}, 5},
      {"both infinities", {-kInf, kInf, kInf, -kInf, 0, 1, -kInf, 2}, 8},
      {"infinities and NaN", {kInf, -kInf, kNan, 0, kNan, 5, kInf, -kInf, 3}, 9},
      {"-inf only with numbers", {-kInf, -kInf, 1, 2, 3, -kInf}, 6},
      {"2-D, NaN column and inf rows",
       {kNan, kNan, kNan, kNan, kNan, kNan, 0, 1, kInf, kInf, -kInf, 2}, 6},
      {"2-D, mixed",
       {0, kInf, kNan, 1, -kInf, 2, 5, 5, 0, kNan, kInf, -kInf, -kInf, 3, 4, 1}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix data(c.column_major, c.rows);
    for (std::size_t bucket : {1u, 2u}) {
      Node tree = build(data, bucket);
      EXPECT_EQ(held(tree), all_ids(c.rows));
      for (std::size_t id = 0; id < c.rows; ++id) EXPECT_TRUE(tree.traverse_and_alter_unit(id, false));
      EXPECT_TRUE(held(tree).empty());
      for (std::size_t id = 0; id < c.rows; ++id) EXPECT_TRUE(tree.traverse_and_alter_unit(id, true));
      EXPECT_EQ(held(tree), all_ids(c.rows));
    }
  }
}

TEST(KdTree, EveryBranchHasUnitsOnBothSides) {
  // Regression: units that are all NaN in a dimension whose cell is wide used
  // to get a cut at the largest double with no unit on its left.
  const Matrix data({0, 10, kNan, kNan, 0, 0, 100, 100}, 4);
  const Node tree = build(data, 1);
  std::vector<const Node*> stack = {&tree};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->is_leaf()) {
      EXPECT_FALSE(n->leaf()->units.empty()) << reference::debug_text(tree);
      continue;
    }
    stack.push_back(&n->branch()->l);
    stack.push_back(&n->branch()->r);
  }
}

TEST(KdTree, OverflowingSpreadStillHalvesTheCell) {
  // Finite coordinates more than the largest double apart: lo + spread / 2
  // would be inf and every level would peel off a single unit.
  const std::size_t n = 2000;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = (i % 2 == 0 ? -1.0 : 1.0) * (1.5e308 + static_cast<double>(i) * 1e303);
  const Matrix data(x, n);
  const Node tree = build(data, 4);
  EXPECT_EQ(held(tree), all_ids(n));
  EXPECT_LT(depth(tree), 40u);
}

// ---- query hints -----------------------------------------------------------

namespace {

// The leaf that holds unit `id`, walking down by its coordinates as removal
// does, with the branches passed on the way, the root first.
const ovisk_utils::NodeLeaf* walk_to_leaf(const Node& tree, const Matrix& data, std::size_t id,
                                          std::vector<const ovisk_utils::NodeBranch*>& path) {
  path.clear();
  const Node* n = &tree;
  while (!n->is_leaf()) {
    const ovisk_utils::NodeBranch& b = *n->branch();
    path.push_back(&b);
    n = b.goes_left(data.get(id, b.dim)) ? &b.l : &b.r;
  }
  return n->leaf();
}

// Every unit the hints name in `tree` is named with the leaf that holds it and
// the branches above that leaf, deepest first; units the tree does not hold
// are named with nothing. Returns how many branches were named.
std::size_t check_hints(const Node& tree, const Matrix& data, const std::vector<bool>& in_tree) {
  std::size_t named = 0;
  std::vector<const ovisk_utils::NodeBranch*> path;
  for (std::size_t id = 0; id < data.nrow(); ++id) {
    tree.prefetch_hint_place(id);
    tree.prefetch_hint(id);
    tree.prefetch_query(id);
    if (!in_tree[id]) {
      EXPECT_EQ(tree.hinted_leaf(id), nullptr) << id;
      continue;
    }
    const ovisk_utils::NodeLeaf* leaf = walk_to_leaf(tree, data, id, path);
    EXPECT_EQ(tree.hinted_leaf(id), leaf) << id;
    for (std::size_t k = 0; k < ovisk_utils::NodeStore::kHintBranches; ++k) {
      const ovisk_utils::NodeBranch* b = tree.hinted_branch(id, k);
      if (k >= path.size()) {
        EXPECT_EQ(b, nullptr) << id << " " << k;
      } else if (b != nullptr) {
        // A branch outside the first region of branches is not named.
        EXPECT_EQ(b, path[path.size() - 1 - k]) << id << " " << k;
        ++named;
      }
    }
  }
  // Past the last row, nothing is named and nothing is read.
  tree.prefetch_query(data.nrow());
  EXPECT_EQ(tree.hinted_leaf(data.nrow()), nullptr);
  return named;
}

}  // namespace

TEST(KdTree, QueryHintsNameEachUnitsLeafAndTheBranchesAboveIt) {
  std::mt19937_64 gen(6203);
  for (const std::size_t dims : {1u, 2u, 3u}) {
    for (const std::size_t n : {1u, 5u, 200u, 3000u}) {
      for (const std::size_t bucket : {1u, 3u, 40u}) {
        SCOPED_TRACE(testing::Message() << "dims " << dims << ", n " << n << ", bucket " << bucket);
        // Half the units on a coarse grid (ties), half anywhere.
        std::vector<double> x(dims * n);
        for (std::size_t k = 0; k < x.size(); ++k)
          x[k] = k % 2 == 0 ? static_cast<double>(gen() % 5)
                            : static_cast<double>(gen() % 1000000) / 250000.0;
        const Matrix data(x, n);
        // Every third unit stays out of the tree.
        Ids ids;
        std::vector<bool> in_tree(n, false);
        for (std::size_t id = 0; id < n; ++id)
          if (id % 3 != 1) {
            ids.push_back(id);
            in_tree[id] = true;
          }
        Node tree = build(data, bucket, ids);
        // Without hints nothing is named.
        EXPECT_EQ(check_hints(tree, data, std::vector<bool>(n, false)), 0u);
        tree.make_query_hints();
        const std::size_t named = check_hints(tree, data, in_tree);
        if (n >= 200 && bucket == 1) {
          EXPECT_GT(named, 0u);
        }
        // Units leave and come back, and leaves outgrow their slots (the
        // units left out go in too): a hint still names the unit's leaf.
        for (const std::size_t id : ids) EXPECT_TRUE(tree.remove_unit(id));
        for (std::size_t id = 0; id < n; ++id) EXPECT_TRUE(tree.insert_unit(id));
        std::vector<bool> hinted = in_tree;
        check_hints(tree, data, hinted);
        tree.make_query_hints();
        check_hints(tree, data, std::vector<bool>(n, true));
        // A renaming drops the hints.
        tree.rename(data, all_ids(n));
        check_hints(tree, data, std::vector<bool>(n, false));
      }
    }
  }
}
