// The locally correlated Poisson design keeps its units' radii between
// decisions; the full scan, which queries every undecided unit at every
// decision, is the reference it must agree with step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "reference/lcps_full_scan.h"
#include "scripted_random.h"

using ovisk_pikset::Container;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::VariantLocal;
using testing_support::StreamRandom;

namespace {

struct Case {
  std::size_t n, dim, side, bucket;
  bool duplicates;
  std::vector<double> levels;  // probabilities are drawn among these
  double non_finite = 0.0;     // share of coordinates that are NaN or infinite
};

struct Population {
  std::vector<double> prob;
  ovisk_utils::Matrix data;
};

// Integer coordinates in [0, side) (side 0: continuous), some rows copies of
// earlier ones, probabilities drawn from a few levels so that many weights
// and weight sums coincide.
Population make(const Case& t, unsigned long long seed) {
  StreamRandom g(seed);
  std::vector<double> prob(t.n);
  for (double& p : prob) p = t.levels[g.integer_below(t.levels.size())];
  std::vector<double> x(t.n * t.dim);
  for (std::size_t i = 0; i < t.n; ++i) {
    const bool copy = t.duplicates && i > 0 && g.uniform() < 0.3;
    const std::size_t from = copy ? g.integer_below(i) : i;
    for (std::size_t c = 0; c < t.dim; ++c) {
      if (t.non_finite > 0.0 && g.uniform() < t.non_finite)
        x[c * t.n + i] = g.uniform() < 0.5 ? std::nan("") : std::numeric_limits<double>::infinity();
      else if (copy)
        x[c * t.n + i] = x[c * t.n + from];
      else if (t.side == 0)
        x[c * t.n + i] = g.uniform();
      else
        x[c * t.n + i] = static_cast<double>(g.integer_below(t.side));
    }
  }
  return {std::move(prob), ovisk_utils::Matrix(std::move(x), t.n)};
}

// Runs both variants side by side on equal uniform streams, the way the
// driver does, and stops at the first step where they part.
void expect_same_steps(const Case& t, unsigned long long seed,
                       std::size_t kept_bytes = VariantLocal::kDefaultKeptBytes,
                       ovisk_pikset::LocalTies ties = ovisk_pikset::LocalTies::Drawn) {
  const Population pop = make(t, seed);
  SampleOptions o;
  o.probabilities = pop.prob;
  o.spreading = pop.data;
  o.bucket_size = t.bucket;
  o.split_method = ovisk_utils::midpoint_slide;
  StreamRandom r_full(seed + 1), r_kept(seed + 1);
  Container full = ovisk_utils::expect(Container::new_(r_full, o), "container");
  Container kept = ovisk_utils::expect(Container::new_(r_kept, o), "container");
  reference::LcpsFullScan v_full(pop.data, ties);
  VariantLocal v_kept(pop.data, kept_bytes, ties);
  for (std::size_t step = 0;; ++step) {
    const std::size_t used_before = r_kept.used();
    const std::optional<std::size_t> a = v_full.select_unit(full);
    const std::optional<std::size_t> b = v_kept.select_unit(kept);
    ASSERT_EQ(a, b) << "step " << step;
    ASSERT_EQ(r_full.used(), r_kept.used()) << "step " << step;
    // Ties by id take no draw: the stream feeds only the decisions.
    if (ties == ovisk_pikset::LocalTies::SmallestId) {
      ASSERT_EQ(r_kept.used(), used_before) << "step " << step;
    }
    if (!a) break;
    const auto decide = [&](Container& c, auto& v, StreamRandom& r) {
      const double u = r.uniform();
      const double p = c.probability(*a);
      const double outcome = u < p ? 1.0 : 0.0;
      c.set_probability(*a, outcome);
      ASSERT_TRUE(c.decide_unit(*a).ok());
      v.update_neighbours(c, *a, p, p - outcome);
    };
    decide(full, v_full, r_full);
    if (testing::Test::HasFatalFailure()) return;
    decide(kept, v_kept, r_kept);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(full.probabilities().prob, kept.probabilities().prob) << "step " << step;
  }
  EXPECT_EQ(full.sample(), kept.sample());
}

const std::vector<double> equal = {0.1};
const std::vector<double> exact = {0.1, 0.2, 0.25, 0.3, 0.4, 0.5};
const std::vector<double> tiny = {0.01, 0.02, 0.03};
const Case cases[] = {
      {200, 2, 0, 5, false, equal},  {200, 2, 0, 3, false, exact},
      {300, 2, 6, 4, false, equal},  {300, 2, 5, 1, false, exact},
      {250, 1, 20, 3, true, exact},  {250, 3, 3, 6, true, exact},
      {300, 2, 8, 10, true, equal},  {400, 2, 0, 8, true, tiny},
      {120, 2, 2, 2, false, exact},  {150, 1, 0, 1, false, {0.3, 0.7, 0.45}},
      {300, 2, 12, 40, false, exact}, {200, 3, 0, 2, false, tiny},
      // Units at an infinite radius were candidates of the kept heap but are
      // never candidates of the full scan.
      {250, 1, 0, 2, false, exact, 0.03}, {200, 2, 5, 3, true, equal, 0.05},
};

}  // namespace

TEST(LocalCorrelatedPoisson, KeptRadiiSelectAsTheFullScan) {
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    for (unsigned long long seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "case " << k << ", seed " << seed);
      expect_same_steps(cases[k], 100 * k + seed);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// With fixed uniforms the ties go to the smallest id: the kept radii must
// find the same candidate set as the full scan, whatever their list order.
TEST(LocalCorrelatedPoisson, KeptRadiiWithTiesByIdSelectAsTheFullScan) {
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    for (unsigned long long seed = 0; seed < 3; ++seed) {
      SCOPED_TRACE(testing::Message() << "case " << k << ", seed " << seed);
      expect_same_steps(cases[k], 100 * k + seed, VariantLocal::kDefaultKeptBytes,
                        ovisk_pikset::LocalTies::SmallestId);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// Neighbourhoods that do not fit in the room given for them are not kept:
// such units are queried again whenever their radius may have changed, and
// select as the full scan still (no room at all, room for a few, for some).
TEST(LocalCorrelatedPoisson, NeighbourhoodsBeyondTheirRoomAreQueriedAgain) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1} << 10, std::size_t{1} << 14}) {
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      for (unsigned long long seed = 0; seed < 1; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << "room " << bytes << " bytes, case " << k << ", seed " << seed);
        expect_same_steps(cases[k], 100 * k + seed, bytes);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}
