#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/random.h"
#include "reference/debug_text.h"
#include "tree_fixtures.h"

using ovisk_utils::Matrix;
using ovisk_utils::neighbour_weight;
using ovisk_utils::Node;
using ovisk_utils::Panic;
using ovisk_utils::Searcher;
using ovisk_utils::SearcherWeighted;
using testing_support::all_ids;
using testing_support::build;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNone = ovisk_utils::SearcherBase::kNone;

// Rows given row by row.
Matrix from_rows(const std::vector<Vec>& rows) {
  Matrix m = Matrix::zeros(rows.size(), rows[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) m.set(r, c, rows[r][c]);
  return m;
}

Ids list(std::span<const std::size_t> s) { return Ids(s.begin(), s.end()); }

Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// ---- brute force -----------------------------------------------------------

struct Candidate {
  double d;
  std::size_t id;
};

// Units of `held` other than `excluded` with an orderable distance to
// `point`, nearest first.
std::vector<Candidate> by_distance(const Matrix& data, const Ids& held, Vec point,
                                   std::size_t excluded) {
  std::vector<Candidate> c;
  for (std::size_t u : held) {
    if (u == excluded) continue;
    const double d = data.distance_to_row(point, u);
    if (!std::isnan(d)) c.push_back({d, u});
  }
  std::stable_sort(c.begin(), c.end(), [](auto& a, auto& b) { return a.d < b.d; });
  return c;
}

// The k nearest plus every unit tied with the k-th.
Ids brute_nearest(const std::vector<Candidate>& c, std::size_t k) {
  Ids out;
  for (const auto& x : c)
    if (out.size() < k || x.d <= c[k - 1].d) out.push_back(x.id);
  return sorted(out);
}

struct WeightedResult {
  Ids ids;
  double weight_sum = 0.0;
};

// The shortest nearest-first run reaching weight 1 plus the ties at its last
// distance; all units when they weigh less than 1.
WeightedResult brute_weighted(const std::vector<Candidate>& c, const Vec& prob, double p_i) {
  WeightedResult out;
  bool reached = false;
  double limit = 0.0;
  for (const auto& x : c) {
    if (reached && x.d > limit) break;
    out.ids.push_back(x.id);
    out.weight_sum += neighbour_weight(p_i, prob[x.id]);
    if (!reached && out.weight_sum >= 1.0) {
      reached = true;
      limit = x.d;
    }
  }
  out.ids = sorted(out.ids);
  return out;
}

void expect_nearest_first(std::span<const std::size_t> nb, const ovisk_utils::SearcherBase& s) {
  for (std::size_t i = 1; i < nb.size(); ++i) EXPECT_LE(s.distance_at(i - 1), s.distance_at(i));
}

void expect_distances_recorded(std::span<const std::size_t> nb, const ovisk_utils::SearcherBase& s,
                               const Matrix& data, const Vec& point) {
  for (std::size_t i = 0; i < nb.size(); ++i)
    EXPECT_EQ(s.distance_at(i), data.distance_to_row(point, nb[i]));
}

}  // namespace

// ---- k nearest -------------------------------------------------------------

TEST(Searcher, NearestTiesAreCollectedAcrossLeavesInTraversalOrder) {
  // Cut at 0 with the query unit 1 (at 0) on the left; its two neighbours at
  // distance 1 end up in different leaves.
  const Matrix data({-1, 0, 1}, 3);
  const Node tree = build(data, 1, all_ids(3));
  ASSERT_EQ(reference::debug_text(tree),
            "Branch { dim: 0, value: 0, l: Branch { dim: 0, value: -0.5, l: Leaf([0]), "
            "r: Leaf([1]) }, r: Leaf([2]) }");
  Searcher s(data, 1);
  s.find_neighbours_of_id(tree, 1);
  EXPECT_EQ(list(s.neighbours()), (Ids{0, 2}));
  EXPECT_EQ(s.distance_at(0), 1.0);
  EXPECT_EQ(s.max_distance(), 1.0);
}

TEST(Searcher, TwoNearestKeepTiesWithTheSecond) {
  // Squared distances 1, 2, 2, 3 from unit 0.
  const Matrix data = from_rows({{0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0, -1, 1}});
  for (std::size_t bucket : {1u, 2u, 10u}) {
    SCOPED_TRACE(bucket);
    const Node tree = build(data, bucket, all_ids(5));
    Searcher s(data, 2);
    s.find_neighbours_of_id(tree, 0);
    const Ids nb = list(s.neighbours());
    ASSERT_EQ(nb.size(), 3u);
    EXPECT_EQ(nb[0], 3u);
    EXPECT_EQ(sorted({nb[1], nb[2]}), (Ids{2, 4}));
  }
  // In one leaf, the tied units keep the leaf's order.
  const Node leaf = build(data, 10, {0, 4, 1, 2, 3});
  Searcher s(data, 2);
  s.find_neighbours_of_id(leaf, 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{3, 4, 2}));
}

// Regression: lists of more than 20 entries were sorted by an unstable sort,
// which left the order of tied units to the standard library.
TEST(Searcher, LongTiedListsKeepTheLeafOrder) {
  // 60 units at -1 and 1 alternately, all at distance 1 from the point 0, in
  // one leaf in a shuffled order; a nearer unit at 0.5 comes last.
  std::vector<double> x;
  for (std::size_t i = 0; i < 60; ++i) x.push_back(i % 2 ? 1.0 : -1.0);
  x.push_back(0.5);
  const Matrix data(x, x.size());
  Ids order = all_ids(60);
  std::mt19937_64 gen(3);
  std::shuffle(order.begin(), order.end(), gen);
  order.push_back(60);
  const Node tree = build(data, 100, order);
  Ids expected = {60};
  expected.insert(expected.end(), order.begin(), order.end() - 1);
  Searcher s(data, 30);
  s.find_neighbours_of_point(tree, Vec{0});
  EXPECT_EQ(list(s.neighbours()), expected);
  // Weights 0.02 / 0.98 each: the 60 tied units reach 1 only together.
  SearcherWeighted w(data);
  w.find_neighbours_of_point(tree, Vec(61, 0.02), Vec{0}, 0.02);
  EXPECT_EQ(list(w.neighbours()), expected);
  w.sort_by_weight(1, 61);
  EXPECT_EQ(list(w.neighbours()), expected);
}

TEST(Searcher, OnlyUnitInTreeHasNoNeighbours) {
  const Matrix data({0, 5}, 2);
  const Node tree = build(data, 1, {1});
  for (std::size_t k : {1u, 3u}) {
    Searcher s(data, k);
    s.find_neighbours_of_id(tree, 1);
    EXPECT_TRUE(s.neighbours().empty());
    EXPECT_FALSE(s.max_distance().has_value());
  }
}

TEST(Searcher, PointQueryAtAUnitFindsItAtDistanceZero) {
  const Matrix data({0, 3, 7, 1, 2, 9}, 6);
  const Node tree = build(data, 1, all_ids(6));
  for (std::size_t k : {1u, 2u}) {
    Searcher s(data, k);
    s.find_neighbours_of_point(tree, Vec{7});
    EXPECT_EQ(s.neighbours()[0], 2u);
    EXPECT_EQ(s.distance_at(0), 0.0);
  }
}

TEST(Searcher, RemovedUnitIsNoLongerFound) {
  const Matrix data({0, 1, 3, 6}, 4);
  Node tree = build(data, 1, all_ids(4));
  Searcher s(data, 1);
  s.find_neighbours_of_id(tree, 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{1}));
  ASSERT_TRUE(tree.traverse_and_alter_unit(1, false));
  s.find_neighbours_of_id(tree, 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{2}));
  ASSERT_TRUE(tree.traverse_and_alter_unit(1, true));
  s.find_neighbours_of_id(tree, 0);
  EXPECT_EQ(list(s.neighbours()), (Ids{1}));
}

TEST(Searcher, InvariantsOfTheCaller) {
  const Matrix data({0, 1, 3}, 3);
  const Matrix other({0, 1}, 2);
  const Node tree = build(data, 1, all_ids(3));
  EXPECT_THROW(Searcher(data, 0), Panic);
  Searcher s(data, 1);
  EXPECT_THROW(s.set_k(0), Panic);
  EXPECT_THROW(s.find_neighbours_of_point(tree, Vec{0, 0}), Panic);
  EXPECT_THROW(s.find_neighbours_of_id(tree, 3), Panic);
  Searcher small(other, 1);
  EXPECT_THROW(small.find_neighbours_of_id(tree, 0), Panic);
}

// ---- weighted --------------------------------------------------------------

TEST(SearcherWeighted, WeightIsTheSmallerQuotient) {
  // Worked by hand: p_j / (1 - p_i) when p_i + p_j <= 1, (1 - p_j) / p_i
  // above; the other quotient, in the comments, is always the larger.
  struct Case {
    double p_i, p_j, weight;
  } cases[] = {
      {0.5, 0.5, 1.0},
      {0.5, 0.25, 0.5},         // 0.25 / 0.5, not 0.75 / 0.5
      {0.25, 0.5, 2.0 / 3.0},   // 0.5 / 0.75, not 0.5 / 0.25
      {0.5, 0.75, 0.5},         // 0.25 / 0.5, not 0.75 / 0.5
      {0.75, 0.75, 1.0 / 3.0},  // 0.25 / 0.75, not 0.75 / 0.25
      {0.25, 0.75, 1.0},        // a sum of exactly 1: both quotients are 1
      {0.5, 0.0, 0.0},          // 0 / 0.5, not 1 / 0.5
      {0.5, 1.0, 0.0},          // 0 / 0.5, not 1 / 0.5
  };
  for (const auto& c : cases)
    EXPECT_EQ(neighbour_weight(c.p_i, c.p_j), c.weight) << c.p_i << ", " << c.p_j;
  // Being the smaller quotient, the weight never exceeds 1: no single
  // neighbour takes more than the whole surplus (sixteenths keep it exact).
  for (int i = 1; i < 16; ++i)
    for (int j = 0; j <= 16; ++j) EXPECT_LE(neighbour_weight(i / 16.0, j / 16.0), 1.0) << i << ", " << j;
}

TEST(SearcherWeighted, CutAfterTheRunReachingOne) {
  const Vec half(4, 0.5);
  // Distances 1, 2, 2 from unit 0: the nearest alone weighs 1.
  const Matrix far_ties = from_rows({{0, 0}, {1, 1}, {1, 0}, {-1, 1}});
  // Distances 1, 1, 2: both nearest stay.
  const Matrix near_ties = from_rows({{0, 0}, {1, 1}, {1, 0}, {-1, 0}});
  for (std::size_t bucket : {1u, 10u}) {
    for (const Ids& order : {Ids{0, 1, 2, 3}, Ids{3, 1, 0, 2}}) {
      SearcherWeighted s(far_ties);
      const Node a = build(far_ties, bucket, order);
      EXPECT_EQ(s.find_neighbours_of_id(a, half, 0, 0.5), 1.0);
      EXPECT_EQ(list(s.neighbours()), (Ids{2}));
      EXPECT_EQ(s.weight_at(0), 1.0);

      SearcherWeighted t(near_ties);
      const Node b = build(near_ties, bucket, order);
      EXPECT_EQ(t.find_neighbours_of_id(b, half, 0, 0.5), 2.0);
      EXPECT_EQ(sorted(list(t.neighbours())), (Ids{2, 3}));
    }
  }
}

TEST(SearcherWeighted, LightNeighbourhoodReturnsEveryUnit) {
  const Matrix data({0, 1, 2, 3}, 4);
  const Vec p = {0.5, 0.1, 0.2, 0.1};
  const Node tree = build(data, 1, all_ids(4));
  SearcherWeighted s(data);
  const double sum = s.find_neighbours_of_id(tree, p, 0, 0.5);
  EXPECT_EQ(list(s.neighbours()), (Ids{1, 2, 3}));
  EXPECT_DOUBLE_EQ(sum, (0.1 + 0.2 + 0.1) / 0.5);
  // A point query (the unit has left the tree) with the unit's probability:
  // weights 0.8 and 0.9 reach 1 at the second unit.
  const Vec q = {0.5, 0.6, 0.45, 0.1};
  const Node rest = build(data, 1, {1, 2, 3});
  EXPECT_EQ(s.find_neighbours_of_point(rest, q, Vec{0}, 0.5),
            (1.0 - 0.6) / 0.5 + 0.45 / (1.0 - 0.5));
  EXPECT_EQ(list(s.neighbours()), (Ids{1, 2}));
}

// Weights that sum to just below 1 in the order the leaf holds them and to
// exactly 1 nearest first: the per-leaf search sums nearest first, so the
// list closes at the first leaf and the far unit is neither kept nor read.
TEST(SearcherWeighted, WeightsReachingOneOnlyNearestFirstCloseTheList) {
  // Unit 0 at distance 0.09 weighs 1 - 2^-53; units 1 and 2, nearer, weigh
  // 3 * 2^-56 each: 1 - 2^-53 + 3 * 2^-56 rounds back down, but 3 * 2^-55 +
  // (1 - 2^-53) rounds up to 1. Unit 3 lies in a leaf of its own, far off.
  const Matrix data({0.3, 0.1, 0.2, 5.0}, 4);
  const Vec p = {1.0 - 0x1p-53, 0x3p-56, 0x3p-56, 0.5};
  ASSERT_LT(p[0] + p[1] + p[2], 1.0);
  ASSERT_EQ(p[1] + p[2] + p[0], 1.0);
  const Node tree = build(data, 3, all_ids(4));
  SearcherWeighted s(data);
  s.set_reference_only(true);
  Ids leaves;
  s.record_leaves(&leaves);
  // With the probability 0 of the point, the weights are the probabilities.
  EXPECT_EQ(s.find_neighbours_of_point(tree, p, Vec{0}, 0.0), 1.0);
  EXPECT_EQ(sorted(list(s.neighbours())), (Ids{0, 1, 2}));
  EXPECT_EQ(s.neighbours()[2], 0u);
  EXPECT_EQ(leaves.size(), 1u);
}

// A query over most of a large population reads many leaves: with a random
// source set, the search ticks every 16 leaves (a tick draws nothing), so a
// caller can stop it.
TEST(SearcherWeighted, LongQueriesTickEverySixteenLeaves) {
  struct Ticks : ovisk_utils::RandomSource {
    std::size_t ticks = 0, draws = 0;
    double uniform() override {
      ++draws;
      return 0.5;
    }
    void tick() override { ++ticks; }
  } random;
  // An expected sample of 1/2 on a line of 400 units, one per leaf: the
  // weights never reach 1, so every query reads every leaf.
  const std::size_t n = 400;
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
  const Matrix data(x, n);
  const Vec prob(n, 0.5 / static_cast<double>(n));
  const Node tree = build(data, 1, all_ids(n));
  SearcherWeighted s(data);
  s.set_reference_only(true);
  Ids leaves;
  s.record_leaves(&leaves);
  s.set_ticker(&random);
  s.find_neighbours_of_id(tree, prob, 7, prob[7]);
  EXPECT_EQ(leaves.size(), n);
  EXPECT_EQ(random.ticks, n / 16);
  // The count runs on across queries.
  s.find_neighbours_of_id(tree, prob, 8, prob[8]);
  EXPECT_EQ(random.ticks, 2 * n / 16);
  s.set_ticker(nullptr);
  s.find_neighbours_of_id(tree, prob, 9, prob[9]);
  EXPECT_EQ(random.ticks, 2 * n / 16);
  EXPECT_EQ(random.draws, 0u);
}

TEST(SearcherWeighted, SortByWeightOrdersARunOfEqualDistances) {
  // Four units at distance 1 from the point 0, with weights 0.9, 0.3, 0.6, 0.1.
  const Matrix data({-1, 1, -1, 1}, 4);
  const Vec p = {0.45, 0.15, 0.3, 0.05};
  const Node tree = build(data, 10, all_ids(4));
  SearcherWeighted s(data);
  s.find_neighbours_of_point(tree, p, Vec{0}, 0.5);
  ASSERT_EQ(list(s.neighbours()), (Ids{0, 1, 2, 3}));
  s.sort_by_weight(1, 4);
  EXPECT_EQ(list(s.neighbours()), (Ids{0, 3, 1, 2}));
  s.sort_by_weight(0, 4);
  EXPECT_EQ(list(s.neighbours()), (Ids{3, 1, 2, 0}));
  s.sort_by_weight(2, 2);
  EXPECT_THROW(s.sort_by_weight(3, 5), Panic);
  EXPECT_THROW(s.sort_by_weight(3, 2), Panic);
}

// ---- coordinates that are not finite ---------------------------------------

TEST(Searcher, NotANumberNeverEntersAList) {
  // Units 2 and 4 have a NaN coordinate; a NaN query point finds nothing.
  const Matrix data = from_rows({{0, 0}, {1, 0}, {kNan, 0}, {3, 0}, {2, kNan}});
  const Node tree = build(data, 1, all_ids(5));
  Searcher one(data, 1);
  Searcher many(data, 10);
  SearcherWeighted w(data);
  const Vec p(5, 0.5);
  for (std::size_t id = 0; id < 5; ++id) {
    many.find_neighbours_of_id(tree, id);
    for (std::size_t u : many.neighbours()) EXPECT_TRUE(u != 2 && u != 4);
  }
  one.find_neighbours_of_id(tree, 2);
  EXPECT_TRUE(one.neighbours().empty());
  many.find_neighbours_of_point(tree, Vec{kNan, kNan});
  EXPECT_TRUE(many.neighbours().empty());
  EXPECT_EQ(w.find_neighbours_of_id(tree, p, 4, 0.5), 0.0);
  EXPECT_TRUE(w.neighbours().empty());
}

TEST(Searcher, InfiniteCoordinatesMatchBruteForce) {
  // Distances may be inf (and are NaN between equal infinities, which are
  // never kept); every query agrees with a scan.
  const Matrix data = from_rows({{0, 0},
                                 {kInf, 0},
                                 {kInf, 1},
                                 {-kInf, 0},
                                 {1, kInf},
                                 {2, 2},
                                 {kInf, kInf},
                                 {-kInf, -kInf},
                                 {3, kNan},
                                 {0, 0}});
  const std::size_t n = data.nrow();
  const Vec prob = {0.3, 0.6, 0.2, 0.5, 0.4, 0.7, 0.1, 0.9, 0.5, 0.35};
  for (std::size_t bucket : {1u, 2u, 4u}) {
    const Node tree = build(data, bucket, all_ids(n));
    for (std::size_t k : {1u, 2u, 5u}) {
      Searcher s(data, k);
      for (std::size_t id = 0; id < n; ++id) {
        SCOPED_TRACE(testing::Message() << "bucket " << bucket << " k " << k << " id " << id);
        const auto c = by_distance(data, all_ids(n), data.row(id), id);
        s.find_neighbours_of_id(tree, id);
        EXPECT_EQ(sorted(list(s.neighbours())), brute_nearest(c, k));
      }
    }
    SearcherWeighted w(data);
    for (std::size_t id = 0; id < n; ++id) {
      const auto c = by_distance(data, all_ids(n), data.row(id), id);
      const WeightedResult want = brute_weighted(c, prob, prob[id]);
      const double sum = w.find_neighbours_of_id(tree, prob, id, prob[id]);
      EXPECT_EQ(sorted(list(w.neighbours())), want.ids) << "id " << id;
      EXPECT_NEAR(sum, want.weight_sum, 1e-12);
    }
  }
}

// ---- against brute force ---------------------------------------------------

TEST(SearcherProperty, EveryQueryMatchesBruteForceAfterRemovalsAndReinsertions) {
  std::mt19937_64 gen(20240611);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(gen); };
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };

  // How often the trials reach the cases worth comparing: ties beyond the
  // k-th, lists long enough for the unstable sort, weighted lists that stop
  // short of weight 1, and queries by a unit that has left the tree.
  std::size_t ties = 0, long_lists = 0, light = 0, left_tree = 0;
  for (int trial = 0; trial < 240; ++trial) {
    const std::size_t dims = 1 + trial % 3;
    const bool duplicated = trial % 2 == 0;  // coordinates from a small grid
    const std::size_t n = 1 + below(trial < 200 ? 60 : 600);
    const std::size_t bucket = std::vector<std::size_t>{1, 2, 3, 5, 10, 40}[below(6)];
    std::vector<double> x(n * dims);
    for (double& v : x) v = duplicated ? static_cast<double>(below(4)) : uniform(-1, 1);
    const Matrix data(x, n);
    Vec prob(n);
    for (double& p : prob) p = uniform(0.01, 0.99);

    // Build over a random subset, then remove some and put some back.
    Ids order = all_ids(n);
    std::shuffle(order.begin(), order.end(), gen);
    const std::size_t built = 1 + below(n);
    Node tree = build(data, bucket, Ids(order.begin(), order.begin() + built));
    std::vector<bool> in(n, false);
    for (std::size_t i = 0; i < built; ++i) in[order[i]] = true;
    for (std::size_t step = 0; step < n; ++step) {
      const std::size_t id = below(n);
      const bool insert = gen() % 3 == 0;
      EXPECT_EQ(tree.traverse_and_alter_unit(id, insert), in[id] != insert);
      in[id] = insert;
    }
    Ids held;
    for (std::size_t i = 0; i < n; ++i)
      if (in[i]) held.push_back(i);

    Searcher s1(data, 1), s2(data, 2), s5(data, 5);
    SearcherWeighted sw(data);
    for (int q = 0; q < 12; ++q) {
      // By id (a held unit, or one that left the tree), or by a point.
      const bool by_id = q % 2 == 0;
      const std::size_t id = below(n);
      Vec point(dims);
      if (by_id || q % 4 == 1) {
        point = data.row(id);
      } else {
        for (double& v : point) v = duplicated ? static_cast<double>(below(5)) - 0.5 : uniform(-1.2, 1.2);
      }
      const std::size_t excluded = by_id ? id : kNone;
      const auto c = by_distance(data, held, point, excluded);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " query " << q << " n " << n
                                      << " dims " << dims << " bucket " << bucket);
      for (Searcher* s : {&s1, &s2, &s5}) {
        if (by_id)
          s->find_neighbours_of_id(tree, id);
        else
          s->find_neighbours_of_point(tree, point);
        const auto nb = s->neighbours();
        EXPECT_EQ(sorted(list(nb)), brute_nearest(c, s->k())) << "k " << s->k();
        expect_nearest_first(nb, *s);
        expect_distances_recorded(nb, *s, data, point);
        if (nb.size() > s->k()) ++ties;
        if (nb.size() > 20) ++long_lists;
      }
      if (by_id && !in[id]) ++left_tree;
      const double p_i = by_id ? prob[id] : uniform(0.01, 0.99);
      const double sum = by_id ? sw.find_neighbours_of_id(tree, prob, id, p_i)
                               : sw.find_neighbours_of_point(tree, prob, point, p_i);
      const WeightedResult want = brute_weighted(c, prob, p_i);
      EXPECT_EQ(sorted(list(sw.neighbours())), want.ids) << "weighted";
      EXPECT_NEAR(sum, want.weight_sum, 1e-9);
      expect_nearest_first(sw.neighbours(), sw);
      for (std::size_t k = 0; k < sw.neighbours().size(); ++k)
        EXPECT_EQ(sw.weight_at(k), neighbour_weight(p_i, prob[sw.neighbours()[k]]));
      if (want.weight_sum < 1.0) ++light;
    }
  }
  EXPECT_GT(ties, 1000u);
  EXPECT_GT(long_lists, 50u);
  EXPECT_GT(light, 100u);
  EXPECT_GT(left_tree, 400u);
}

// ---- radius search against the leaf-by-leaf search -------------------------

// Guards against the radius search of the weighted searcher departing from
// the leaf-by-leaf search in any bit: units, order, distances, weights, sums.
TEST(SearcherProperty, RadiusSearchMatchesLeafByLeafSearchBitForBit) {
  std::mt19937_64 gen(77031);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(gen); };
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  std::size_t radius_queries = 0, queries = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t dims = 1 + trial % 4;
    // 0: continuous, 1: a fine lattice (some ties), 2: few distinct points.
    const int kind = trial % 3;
    const std::size_t n = 50 + below(1500);
    const std::size_t bucket = std::vector<std::size_t>{1, 3, 10, 50}[below(4)];
    std::vector<double> x(n * dims);
    for (double& v : x) {
      v = uniform(0, 1);
      if (kind == 1) v = std::floor(v * 64.0) / 64.0;
      if (kind == 2) v = static_cast<double>(below(5));
    }
    const Matrix data(x, n);
    // Small, mixed, or equal probabilities (whose sums of weights can land a
    // rounding away from 1).
    Vec prob(n);
    const int probs = trial % 4;
    for (double& p : prob)
      p = probs == 0 ? uniform(0.001, 0.02) : probs == 1 ? uniform(0.01, 0.99) : probs == 2 ? 0.1 : 0.05;
    Node tree = build(data, bucket, all_ids(n));
    SearcherWeighted fast(data), reference(data);
    reference.set_reference_only(true);
    std::vector<bool> in(n, true);
    for (std::size_t q = 0; q < 150; ++q) {
      const std::size_t id = below(n);
      const bool by_id = q % 3 != 0;
      const double p_i = by_id ? prob[id] : (probs == 2 ? 0.1 : uniform(0.001, 0.5));
      Vec point = data.row(id);
      double a, b;
      if (by_id) {
        a = fast.find_neighbours_of_id(tree, prob, id, p_i);
        b = reference.find_neighbours_of_id(tree, prob, id, p_i);
      } else {
        a = fast.find_neighbours_of_point(tree, prob, point, p_i);
        b = reference.find_neighbours_of_point(tree, prob, point, p_i);
      }
      SCOPED_TRACE(testing::Message() << "trial " << trial << " query " << q);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
      ASSERT_EQ(list(fast.neighbours()), list(reference.neighbours()));
      for (std::size_t k = 0; k < fast.neighbours().size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast.distance_at(k)),
                  std::bit_cast<std::uint64_t>(reference.distance_at(k)));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast.weight_at(k)),
                  std::bit_cast<std::uint64_t>(reference.weight_at(k)));
      }
      ASSERT_EQ(fast.max_distance(), reference.max_distance());
      ++queries;
      // Decide a few units as a design would, and move some probabilities.
      if (in[id] && gen() % 2 == 0) {
        tree.traverse_and_alter_unit(id, false);
        in[id] = false;
      }
      if (probs < 2) prob[below(n)] = uniform(0.001, 0.3);
    }
    EXPECT_EQ(reference.radius_queries(), 0u);
    radius_queries += fast.radius_queries();
  }
  EXPECT_EQ(queries, 60u * 150u);
  // The comparison means something only if the radius search ran often.
  EXPECT_GT(radius_queries, queries / 4);
}

// ---- leaf-by-leaf search against a sort of the whole list per leaf ---------

namespace {

// The leaf-by-leaf weighted search written out plainly: after every leaf that
// admitted a unit the whole list is sorted by distance (stably, so ties keep
// the order the traversal met them) and cut after the shortest run reaching
// weight 1, plus the units tied with its last distance. The searcher keeps
// its list in order by cheaper means; the two must agree in every bit.
struct PerLeafSortModel {
  struct Entry {
    double d;
    double w;
    std::size_t id;
  };
  std::span<const double> point;
  std::size_t excluded;
  const Vec& prob;
  double p_i;
  std::vector<Entry> list;
  double weight_sum = 0.0;
  Ids leaves;

  std::span<const double> unit() const { return point; }
  bool search_far(double diff2) const {
    return weight_sum < 1.0 || (list.empty() ? kInf : list.back().d) >= diff2;
  }
  void add_neighbours_from_node(const ovisk_utils::NodeLeaf& leaf) {
    leaves.push_back(leaf.index);
    double rho = list.empty() ? 0.0 : list.back().d;
    const std::size_t before = list.size();
    for (std::size_t k = 0; k < leaf.units.size(); ++k) {
      const std::size_t u = leaf.units[k];
      if (u == excluded) continue;
      const double d = leaf.distance(k, point);
      const bool open = weight_sum < 1.0 && !std::isnan(d);
      if (!(d <= rho) && !open) continue;
      if (!(d <= rho)) rho = d;
      const double w = neighbour_weight(p_i, prob[u]);
      list.push_back({d, w, u});
      weight_sum += w;
    }
    if (list.size() == before) return;
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.d < b.d; });
    double w = list[0].w;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (w >= 1.0 && list[i].d > list[i - 1].d) {
        list.resize(i);
        break;
      }
      w += list[i].w;
    }
    weight_sum = w;
  }
};

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace

// Tied coordinates and small samples (probabilities summing to 1 or 2, whose
// neighbourhoods take in most of the population, with weights summing to a
// rounding away from 1), mixed and out-of-range probabilities (NaN and
// negative weights) and infinite coordinates.
TEST(SearcherProperty, LeafByLeafSearchMatchesASortOfTheWholeListPerLeaf) {
  std::mt19937_64 gen(5150);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(gen); };
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  std::size_t long_lists = 0, light = 0, queries = 0;
  for (int trial = 0; trial < 48; ++trial) {
    const std::size_t dims = 1 + trial % 3;
    // 0: a grid (many ties), 1: few distinct points, 2: continuous, 3: grid
    // with some infinite coordinates.
    const int kind = (trial / 3) % 4;
    // One trial in four has thousands of units (the lists of a whole query
    // are then sorted by their bits), read by 10 queries instead of 40.
    const bool large = trial % 4 == 0;
    const std::size_t n = large ? 1000 + below(2000) : 20 + below(400);
    const std::size_t bucket = std::vector<std::size_t>{1, 3, 10, 40}[large ? 2 + below(2) : below(4)];
    std::vector<double> x(n * dims);
    for (double& v : x) {
      v = kind == 2 ? uniform(0, 1) : kind == 1 ? static_cast<double>(below(3)) : static_cast<double>(below(30));
      if (kind == 3 && gen() % 50 == 0) v = gen() % 2 ? kInf : -kInf;
    }
    const Matrix data(x, n);
    // 0, 1: a sample of 1 or 2 with equal probabilities; 2: mixed; 3: mixed
    // with some outside [0, 1].
    const int probs = (trial / 12) % 4;
    Vec prob(n);
    for (double& p : prob) {
      p = probs < 2 ? static_cast<double>(probs + 1) / static_cast<double>(n) : uniform(0.001, 0.2);
      if (probs == 3 && gen() % 40 == 0) p = uniform(-0.5, 1.5);
    }
    Node tree = build(data, bucket, all_ids(n));
    SearcherWeighted s(data);
    s.set_reference_only(true);
    std::vector<bool> in(n, true);
    for (std::size_t q = 0; q < (large ? 10u : 40u); ++q) {
      const std::size_t id = below(n);
      const bool by_id = q % 4 != 0;
      const double p_i = by_id ? prob[id] : prob[below(n)];
      const Vec point = data.row(id);
      PerLeafSortModel model{point, by_id ? id : kNone, prob, p_i, {}, 0.0, {}};
      tree.find_neighbours(model);
      Ids leaves;
      s.record_leaves(&leaves);
      const double sum = by_id ? s.find_neighbours_of_id(tree, prob, id, p_i)
                               : s.find_neighbours_of_point(tree, prob, point, p_i);
      s.record_leaves(nullptr);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " query " << q << " n " << n);
      ASSERT_EQ(bits(sum), bits(model.weight_sum));
      ASSERT_EQ(leaves, model.leaves);
      ASSERT_EQ(s.neighbours().size(), model.list.size());
      for (std::size_t k = 0; k < model.list.size(); ++k) {
        ASSERT_EQ(s.neighbours()[k], model.list[k].id);
        ASSERT_EQ(bits(s.distance_at(k)), bits(model.list[k].d));
        ASSERT_EQ(bits(s.weight_at(k)), bits(model.list[k].w));
      }
      ++queries;
      if (model.list.size() > n / 2) ++long_lists;
      if (!(sum >= 1.0)) ++light;
      // Decide a few units and move some probabilities, as a design would.
      if (in[id] && gen() % 2 == 0) {
        tree.traverse_and_alter_unit(id, false);
        in[id] = false;
      }
      if (probs >= 2) prob[below(n)] = uniform(0.001, 0.3);
    }
  }
  EXPECT_EQ(queries, 36u * 40u + 12u * 10u);
  // The cases that matter here: lists holding most of the population, and
  // lists whose weights stay below 1.
  EXPECT_GT(long_lists, queries / 4);
  EXPECT_GT(light, queries / 10);
}

// ---- nearest unit against the scan as written ------------------------------

// The nearest-unit scan as written: every unit's id is checked against the
// excluded one, then its distance (summed over the columns in order) against
// the nearest seen so far.
struct NearestScanModel {
  std::span<const double> point;
  std::size_t excluded;
  Ids list;
  Vec d;

  std::span<const double> unit() const { return point; }
  bool search_far(double diff2) const { return list.empty() || d.back() >= diff2; }
  void add_neighbours_from_node(const ovisk_utils::NodeLeaf& leaf) {
    double rho = list.empty() ? kInf : d.back();
    for (std::size_t k = 0; k < leaf.units.size(); ++k) {
      const std::size_t u = leaf.units[k];
      if (u == excluded) continue;
      const double dist = leaf.distance(k, point);
      if (rho > dist) {
        list.assign(1, u);
        d.assign(1, dist);
        rho = dist;
      } else if (dist == rho) {
        list.push_back(u);
        d.push_back(dist);
      }
    }
  }
};

// Guards against the nearest-unit scan (distances written out for two
// dimensions, the id looked at only for units that pass the distance test)
// listing other units, in another order or at other distance bits than the
// scan as written: ties on a grid, NaN and infinite coordinates, queries by
// id and by point, after removals, in one to three dimensions.
TEST(SearcherProperty, NearestScanMatchesTheScanAsWrittenBitForBit) {
  std::mt19937_64 gen(808);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(gen); };
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  std::size_t tied = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t dims = 1 + trial % 3;
    const int kind = (trial / 3) % 3;  // 0: grid, 1: continuous, 2: grid with NaN and infinities
    const std::size_t n = 2 + below(trial % 5 == 0 ? 3000 : 300);
    const std::size_t bucket = std::vector<std::size_t>{1, 2, 10, 50}[below(4)];
    std::vector<double> x(n * dims);
    for (double& v : x) {
      v = kind == 1 ? uniform(-1, 1) : static_cast<double>(below(6));
      if (kind == 2 && gen() % 40 == 0) v = gen() % 3 == 0 ? std::nan("") : gen() % 2 ? kInf : -kInf;
    }
    const Matrix data(x, n);
    Node tree = build(data, bucket, all_ids(n));
    Searcher s(data, 1);
    for (int q = 0; q < 40; ++q) {
      const std::size_t id = below(n);
      const bool by_id = q % 3 != 0;
      const Vec point = data.row(below(n));
      const Vec query = by_id ? data.row(id) : point;
      NearestScanModel model{query, by_id ? id : kNone, {}, {}};
      tree.find_neighbours(model);
      if (by_id)
        s.find_neighbours_of_id(tree, id);
      else
        s.find_neighbours_of_point(tree, point);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " query " << q << " n " << n);
      ASSERT_EQ(list(s.neighbours()), model.list);
      for (std::size_t k = 0; k < model.list.size(); ++k)
        ASSERT_EQ(bits(s.distance_at(k)), bits(model.d[k]));
      if (model.list.size() > 1) ++tied;
      if (gen() % 2 == 0) tree.traverse_and_alter_unit(below(n), false);
    }
  }
  EXPECT_GT(tied, 300u);
}
