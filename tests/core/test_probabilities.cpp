/*
 * Pins the exact results and error texts of the probability helpers: validating a vector or a
 * tolerance, deciding when a unit counts as 0 or 1, and turning unit sizes into probabilities.
 * Failures come back as a status or result whose error text is compared word for word, so
 * rewording a message breaks these tests; only the count conversion throws. Sizes are exercised at
 * ordinary scale and near the limit of double, where a naive sum or product becomes infinite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ovisk_utils/pips.h"
#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/utils.h"
#include "reference/debug_text.h"

using ovisk_utils::pips_from_slice;
using ovisk_utils::Probabilities;
using ovisk_utils::pps_from_slice;
using Vec = std::vector<double>;

// Folds success and failure into one string, so a table can list both; the error is read only once
// the status is known not to be ok.
static std::string error_of(const ovisk_utils::Status<ovisk_utils::InputError>& s) {
  return s.ok() ? "ok" : s.error().to_string();
}

TEST(Probabilities, CheckReportsFirstFailure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_of(Probabilities::check(Vec{0.2, nan, -1})), "invalid value: NaN cannot be NaN");
  // Position decides which error is reported, not its kind: 1.5 comes before the NaN, so the range
  // error wins.
  EXPECT_EQ(error_of(Probabilities::check(Vec{0.2, 1.5, nan})),
            "invalid range: 1.5 must be in the closed range [0, 1]");
  EXPECT_EQ(error_of(Probabilities::check(Vec{0, 1, 0.5})), "ok");
}

TEST(Probabilities, CheckNamesTheFirstFailingUnit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Reads the error without testing for success, so pass it only vectors that fail.
  auto unit_of = [](const Vec& v) { return Probabilities::check(v).error().unit(); };
  EXPECT_EQ(unit_of(Vec{0.2, nan, -1}), std::optional<std::size_t>(1));
  EXPECT_EQ(unit_of(Vec{0.2, 0.3, 1.5, nan}), std::optional<std::size_t>(2));
  EXPECT_EQ(unit_of(Vec{-0.5}), std::optional<std::size_t>(0));
  // The unit does not show in the text, and an error made without one has none.
  EXPECT_EQ(Probabilities::check(Vec{-0.5}).error().to_string(),
            "invalid range: -0.5 must be in the closed range [0, 1]");
  EXPECT_FALSE(Probabilities::check_eps(2.0).error().unit().has_value());
}

TEST(Probabilities, CheckEps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double eps;
    const char* want;
  } cases[] = {
      {0.999, "ok"},
      {0.0, "ok"},
      {1.0, "invalid value: 1 cannot be 1"},
      {-0.1, "invalid range: -0.1 must be in the closed range [0, 1]"},
      {2.0, "invalid range: 2 must be in the closed range [0, 1]"},
      // A NaN tolerance would decide nothing and let designs loop forever.
      {nan, "invalid value: NaN cannot be NaN"},
  };
  // 1 and 2 fail differently: 1 lies inside the closed range and is excluded by value, while 2 is
  // outside it.
  for (const auto& c : cases) EXPECT_EQ(error_of(Probabilities::check_eps(c.eps)), c.want);
}

TEST(Probabilities, DecisionRule) {
  // With eps 0.01, 0.995 exceeds 1 - 0.01 = 0.99 and 0.004 is under 0.01, while 0.5 is neither.
  Probabilities p(Vec{0.995, 0.004, 0.5}, 0.01);
  EXPECT_TRUE(p.is_one(0));
  EXPECT_TRUE(p.is_zero(1));
  EXPECT_FALSE(p.is_one(2) || p.is_zero(2));
  p[2] = 1.0;
  EXPECT_TRUE(p.is_one(2));
  EXPECT_EQ(reference::debug_text(p), "Probabilities { eps: 0.01, prob: [0.995, 0.004, 1] }");
}

TEST(Pips, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Vec values;
    std::size_t n;
    Vec want;
  } cases[] = {
      {{1, 1, 1, 1}, 2, {0.5, 0.5, 0.5, 0.5}},
      {{10, 1, 1}, 2, {1, 0.5, 0.5}},
      {{1, 2, 3}, 0, {0, 0, 0}},
      {{}, 3, {}},
      // More wanted than units: all ones, sizes not examined.
      {{-1, 0}, 3, {1, 1}},
      {{inf, 1, 1}, 1, {1, 0, 0}},
      // A unit with g exactly 1 is capped without forcing another pass.
      {{2, 1, 1}, 2, {1, 0.5, 0.5}},
      {{3, 1}, 2, {1, 1}},
  };
  for (const auto& c : cases) {
    // For sizes 10, 1, 1 and n = 2, the first share would be 2 * 10 / 12, above 1; it is capped at
    // 1 and the remaining 1 is split evenly.
    auto r = pips_from_slice(c.values, c.n);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want);
  }
  auto nan_case = pips_from_slice(Vec{1, std::nan(""), 1}, 1);
  ASSERT_TRUE(nan_case.ok());
  EXPECT_EQ(*nan_case, (Vec{1, 1, 1}));
}

// Regression: sizes near the largest double overflowed their sum, and every
// probability came out 0 (or, with a product overflowing as well, 1).
TEST(Pips, SizesNearTheLargestDouble) {
  const double big = 1.7e308;
  auto two = pips_from_slice(Vec{big, big}, 1);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, (Vec{0.5, 0.5}));
  // Both intermediates overflow here: the sum would be 3e309 and the product 8 * 1e308.
  auto thirty = pips_from_slice(Vec(30, 1e308), 8);
  ASSERT_TRUE(thirty.ok());
  double sum = 0.0;
  for (const double v : *thirty) {
    EXPECT_DOUBLE_EQ(v, 8.0 / 30.0);
    sum += v;
  }
  EXPECT_NEAR(sum, 8.0, 1e-12);
  // A capped unit among huge sizes, and the same by proportion to size.
  auto capped = pips_from_slice(Vec{1.5e308, 1e307, 1e307}, 2);
  // The sum, 1.7e308, still fits, but 2 * 1.5e308 does not.
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(*capped, (Vec{1, 0.5, 0.5}));
  auto pps = pps_from_slice(Vec{1.5e308, 0.5e308});
  ASSERT_TRUE(pps.ok());
  EXPECT_DOUBLE_EQ((*pps)[0], 0.75);
  EXPECT_DOUBLE_EQ((*pps)[1], 0.25);
  // Scaling by a power of two is exact: sizes times 2^1000 give the very
  // same probabilities, bit for bit.
  const Vec sizes{0.3, 1.7, 2.9, 0.11, 5.5, 0.8, 3.3};
  Vec scaled;
  // The largest, 5.5 * 2^1000, stays finite, so only exponents change.
  for (const double v : sizes) scaled.push_back(std::ldexp(v, 1000));
  EXPECT_EQ(*pips_from_slice(scaled, 3), *pips_from_slice(sizes, 3));
  EXPECT_EQ(*pps_from_slice(scaled), *pps_from_slice(sizes));
}

TEST(Pips, SizeErrors) {
  EXPECT_EQ(pips_from_slice(Vec{1, 0, 2}, 1).error().to_string(), "invalid value: 0 cannot be 0");
  // Negative zero compares equal to zero, so it gets the zero error rather than the range error;
  // the text keeps its sign.
  EXPECT_EQ(pips_from_slice(Vec{1, -0.0}, 1).error().to_string(), "invalid value: -0 cannot be 0");
  EXPECT_EQ(pips_from_slice(Vec{1, -3, 0}, 1).error().to_string(),
            "invalid range: -3 must be in the closed range [0, inf]");
}

TEST(Pps, ProportionalToSize) {
  auto r = pps_from_slice(Vec{1, 3});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Vec{0.25, 0.75}));
  EXPECT_TRUE(pps_from_slice(Vec{}).value().empty());
  EXPECT_EQ(pps_from_slice(Vec{2, 0}).error().to_string(), "invalid value: 0 cannot be 0");
}

TEST(CountToFloat, LargeCountIsInvariantFailure) {
  // 2^32 - 1 is the largest count accepted; the next one throws.
  EXPECT_EQ(ovisk_utils::count_to_float(4294967295ULL), 4294967295.0);
  try {
    (void)ovisk_utils::count_to_float(4294967296ULL);
    // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE();
  } catch (const ovisk_utils::Panic& p) {
    EXPECT_EQ(p.message(), "usize (4294967296) too large to be converted to f64");
  }
}
