/*
 * Pins the exact text that format_f64 gives for doubles and that the error types give through
 * to_string and debug. Each test walks a local table of inputs and expected strings, then adds a
 * few checks that do not fit the table. The two are linked: the range and value messages show
 * their doubles in the forms the first test fixes, such as 1.5, inf and NaN, so a change in number
 * formatting can fail both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovisk_pikset/error.h"
#include "ovisk_utils/error.h"

using ovisk_pikset::MaxIterations;
using ovisk_pikset::SamplingError;
using ovisk_utils::format_f64;
using ovisk_utils::IndicesError;
using ovisk_utils::InputError;
using ovisk_utils::NodeError;

// Comparing text rather than numbers lets the table tell -0.0 from 0.0, which are equal as
// doubles, and check NaN, which does not equal even itself.
TEST(FormatF64, AwkwardDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1.0, "1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1000000.0, "1000000"},
      {0.0001, "0.0001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7, "1.7"},
      {-2.0, "-2"},
      {1e20, "100000000000000000000"},
      {123456789.125, "123456789.125"},
      // From 2^53 on: the shortest digits, then zeros (not the exact digits
      // that a shortest-text rule would pick).
      {9007199254740992.0, "9007199254740992"},
      {1e23, "100000000000000000000000"},
      {-1e23, "-100000000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},
      {2.220446049250313e-16, "0.0000000000000002220446049250313"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;

  // The smallest subnormal: every leading zero written out, then its one digit.
  const std::string tiny = format_f64(5e-324);
  // 5e-324 has its digit in the 324th decimal place, hence 323 zeros between the point and the 5.
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  // The largest double: 309 digits, no exponent.
  const std::string huge = format_f64(std::numeric_limits<double>::max());
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(huge.substr(0, 6), "179769");
  // find_first_of looks for either character, not for the pair, so npos means neither a decimal
  // point nor an exponent occurs.
  EXPECT_EQ(huge.find_first_of(".e"), std::string::npos);
}

TEST(ErrorText, DisplayTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {InputError::invalid_range_f64(1.5, 0, 1).to_string(),
       "invalid range: 1.5 must be in the closed range [0, 1]"},
      {InputError::invalid_range_f64(-2, 0, inf).to_string(),
       "invalid range: -2 must be in the closed range [0, inf]"},
      {InputError::invalid_range_usize(5, 0, 4).to_string(),
       "invalid range: 5 must be in the closed range [0, 4]"},
      {InputError::invalid_value_f64(nan, nan).to_string(), "invalid value: NaN cannot be NaN"},
      {InputError::invalid_value_usize(0, 0).to_string(), "invalid value: 0 cannot be 0"},
      {InputError::not_integer(2.5).to_string(), "value 2.5 must be integer"},
      {InputError::invalid_size(5, 6).to_string(), "invalid size: 5 must be 6"},
      {InputError::is_empty().to_string(), "slice is empty"},
      {InputError::is_none().to_string(), "option is none"},
      {InputError::not_unique().to_string(), "slice contains duplicate elements"},
      {InputError::missing("strata").to_string(), "missing input strata"},
      {IndicesError::out_of_bounds_k(3).to_string(), "cannot access out-of-bounds k-index 3"},
      {NodeError::invalid_bucket_size().to_string(), "invalid bucket size"},
      {SamplingError(MaxIterations{1000}).to_string(), "max iterations (1000) reached"},
      {SamplingError(InputError::invalid_size(5, 6)).to_string(), "invalid size: 5 must be 6"},
      {SamplingError(NodeError::ghost_index(7)).to_string(), "cannot access non-existing index 7"},
      {SamplingError(IndicesError::ghost_index(7)).to_string(),
       "cannot access non-existing index 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // to_string passes the inner message through unchanged, as the SamplingError rows above show;
  // debug also names the wrapping alternative, here Input(...).
  EXPECT_EQ(SamplingError(InputError::invalid_size(5, 6)).debug(), "Input(InvalidSize(5, 6))");
  // An InputError on its own has no wrapper, and a kind without values prints no parentheses.
  EXPECT_EQ(InputError::is_empty().debug(), "IsEmpty");
}
