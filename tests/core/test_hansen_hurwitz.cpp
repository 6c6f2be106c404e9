/*
 * Checks the Hansen-Hurwitz variance estimator twice: once against a sum worked by hand, and once
 * over a table of inputs that pins the error text and which check wins when several would fail.
 * Both errors and successes are compared as strings, so the wording of the messages is part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ovisk_estimate/hansen_hurwitz.h"
#include "ovisk_utils/matrix.h"

namespace hh = ovisk_estimate::hansen_hurwitz;
using ovisk_utils::Matrix;
using Vec = std::vector<double>;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Maps success to "ok" and drops the value, so accepted and rejected inputs fit in one table.
std::string outcome(const ovisk_utils::Result<double, ovisk_pikset::SamplingError>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

}  // namespace

TEST(HansenHurwitzVariance, WorkedExampleWithCountsZeroOneTwo) {
  // z = y / mu * m = (2, 6, 0); M column by column, only its upper triangle
  // and diagonal enter:
  //   (1 - 4/8) * 4 + (1 - 1/2) * 2*2*6 + (1 - 4/4) * 2*2*0
  //   + (1 - 0.25/1) * 36 + (1 - 1/3) * 2*6*0 + (1 - 4/5) * 0
  const Vec y = {2.0, 3.0, 7.0};
  const Vec mu = {2.0, 0.5, 2.0};
  const Vec m = {2.0, 1.0, 0.0};
  // The 9s fill the lower triangle; reading any of them instead of 2, 4 or 3 could change the sum.
  const Matrix joint(Vec{8, 9, 9, 2, 1, 9, 4, 3, 5}, 3);
  auto r = hh::variance(y, mu, m, joint);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_DOUBLE_EQ(*r, 2.0 + 12.0 + 27.0);
}

TEST(HansenHurwitzVariance, ChecksSizesThenExpectedCountsSelectionCountsAndJoint) {
  const Matrix good(Vec{1, 1, 1, 1}, 2);
  const Matrix rows3(Vec{1, 1, 1, 1, 1, 1}, 3);
  const Matrix cols3(Vec{1, 1, 1, 1, 1, 1}, 2);
  // The 0 sits at row 1, column 0, below the diagonal, so its rejection shows that entries outside
  // the sum are validated too.
  const Matrix zero_low(Vec{1, 0, 1, 1}, 2);
  struct Case {
    Vec mu, m;
    const Matrix* joint;
    const char* expected;
  } cases[] = {
      {{kNan}, {1, 1.5}, &good, "invalid size: 2 must be 1"},
      {{1, 1}, {1}, &good, "invalid size: 2 must be 1"},
      {{1, 1}, {1, 1}, &rows3, "invalid size: 2 must be 3"},
      {{1, 1}, {1, 1}, &cols3, "invalid size: 2 must be 3"},
      {{1, 0}, {1, 1.5}, &good, "invalid value: 0 cannot be 0"},
      {{-2, 1}, {1, 1}, &good, "invalid range: -2 must be in the closed range [0, inf]"},
      {{kNan, 1}, {1, 1}, &good, "invalid value: NaN cannot be NaN"},
      {{1, 1}, {kNan, 1}, &good, "invalid value: NaN cannot be NaN"},
      {{1, 1}, {-1, 1}, &good, "invalid range: -1 must be in the closed range [0, inf]"},
      {{1, 1}, {1, 1.5}, &zero_low, "value 1.5 must be integer"},
      {{1, 1}, {1, 2}, &zero_low, "invalid value: 0 cannot be 0"},
      // No upper bound on expected counts; whole counts of any size pass.
      {{kInf, 3.5}, {0, 12}, &good, "ok"},
  };
  // y always has two values, hence the leading 2 in each size message. Rows with two faults fix
  // the order: mu = (1, 0) with m = (1, 1.5) must report the 0.
  for (const auto& c : cases)
    EXPECT_EQ(outcome(hh::variance(Vec{1, 2}, c.mu, c.m, *c.joint)), c.expected);
}
