#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovisk_estimate/balance.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/matrix.h"

using ovisk_estimate::balance::balance_deviation;
using ovisk_estimate::balance::Deviations;
using ovisk_pikset::SampleOptions;
using ovisk_utils::Matrix;
using Ids = std::vector<std::size_t>;
using Vec = std::vector<double>;

namespace {

struct Fixture {
  Vec prob = {0.5, 0.25, 1.0, 0.5};
  // Columns (1, 2, 3, 4) and (10, 0, -2, 6).
  Matrix spreading{Vec{1, 2, 3, 4, 10, 0, -2, 6}, 4};
  Matrix balancing{Vec{1, 1, 1, 1}, 4};
  SampleOptions options(bool with_spreading, bool with_balancing) const {
    SampleOptions o;
    o.probabilities = prob;
    if (with_spreading) o.spreading = spreading;
    if (with_balancing) o.balancing = balancing;
    return o;
  }
};

std::string fail(const ovisk_utils::Result<std::pair<Deviations, Deviations>,
                                           ovisk_pikset::SamplingError>& r) {
  return r.ok() ? "no error" : r.error().to_string();
}

}  // namespace

TEST(BalanceDeviation, TotalsMinusExpandedSampleValues) {
  const Fixture f;
  // Sample {1, 2}: (10 - 2/0.25 - 3, 14 - 0 - (-2)) and (4 - 4 - 1).
  auto r = balance_deviation(Ids{1, 2}, f.options(true, true));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r->first, (Vec{-1.0, 16.0}));
  EXPECT_EQ(*r->second, (Vec{-1.0}));

  // An empty sample gives the totals; only present matrices get a result.
  r = balance_deviation(Ids{}, f.options(false, true));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->first.has_value());
  EXPECT_EQ(*r->second, (Vec{4.0}));

  // A repeated id is subtracted once per listing.
  r = balance_deviation(Ids{0, 0}, f.options(true, false));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->first, (Vec{10.0 - 4.0, 14.0 - 40.0}));
  EXPECT_FALSE(r->second.has_value());
}

TEST(BalanceDeviation, WholePopulationAtProbabilityOneIsExactlyZero) {
  const Vec ones(4, 1.0);
  const Matrix x(Vec{1, 2, 3, 4, 10, 0, -2, 6, 7, 7, 7, 7}, 4);
  SampleOptions o;
  o.probabilities = ones;
  o.spreading = x;
  auto r = balance_deviation(Ids{3, 1, 0, 2}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->first, (Vec{0.0, 0.0, 0.0}));
}

TEST(BalanceDeviation, Errors) {
  const Fixture f;
  auto eps_one = f.options(true, false);
  eps_one.eps = 1.0;
  EXPECT_EQ(fail(balance_deviation(Ids{9}, eps_one)), "invalid value: 1 cannot be 1");
  // The largest id decides, and the bound is the largest valid id.
  EXPECT_EQ(fail(balance_deviation(Ids{4, 0, 6}, f.options(true, false))),
            "invalid range: 6 must be in the closed range [0, 3]");
  const Vec three = {0.5, 0.5, 0.5};
  auto short_prob = f.options(true, false);
  short_prob.probabilities = three;
  EXPECT_EQ(fail(balance_deviation(Ids{0, 2}, short_prob)), "invalid size: 4 must be 3");
  // Balancing data with the wrong rows fail the call after the spreading
  // deviations were computed.
  const Matrix five_rows(Vec{1, 1, 1, 1, 1}, 5);
  auto bad_balancing = f.options(true, false);
  bad_balancing.balancing = five_rows;
  EXPECT_EQ(fail(balance_deviation(Ids{0}, bad_balancing)), "invalid size: 5 must be 4");
  // Without population units no id is valid.
  SampleOptions empty;
  EXPECT_EQ(fail(balance_deviation(Ids{0}, empty)), "slice is empty");
}
