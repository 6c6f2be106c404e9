/*
 * Adds up, over each unit and each pair of units, the product of their expanded values, weighted
 * by one minus the ratio of the product of expected values to the joint entry. Sizes are matched
 * first and the numbers checked next, so the sum can index freely and never divides by zero.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_estimate/hansen_hurwitz.h"

#include <cmath>
#include <limits>

namespace ovisk_estimate::hansen_hurwitz {

using ovisk_pikset::SamplingError;
using ovisk_utils::err;
using ovisk_utils::InputError;
using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;
using ovisk_utils::Result;
using ovisk_utils::Status;
using ovisk_utils::Unit;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Positive numbers; +inf passes.
Status<InputError> check_positive(std::span<const double> values) {
  for (double x : values) {
    if (x == 0.0) return err(InputError::invalid_value_f64(0.0, 0.0));
    if (x < 0.0) return err(InputError::invalid_range_f64(x, 0.0, kInf));
    // NaN fails both comparisons above, so it needs a test of its own.
    if (std::isnan(x)) return err(InputError::invalid_value_f64(kNan, kNan));
  }
  return Unit{};
}

// Non-negative whole numbers.
Status<InputError> check_counts(std::span<const double> values) {
  for (double x : values) {
    if (std::isnan(x)) return err(InputError::invalid_value_f64(kNan, kNan));
    if (x < 0.0) return err(InputError::invalid_range_f64(x, 0.0, kInf));
    // Infinity equals its own floor, so +inf passes as a count.
    if (x != std::floor(x)) return err(InputError::not_integer(x));
  }
  return Unit{};
}

}  // namespace

Result<double, SamplingError> variance(std::span<const double> values,
                                       std::span<const double> expected,
                                       std::span<const double> counts, MatrixView joint) {
  const std::size_t n = values.size();
  if (expected.size() != n) return err(InputError::invalid_size(n, expected.size()));
  if (counts.size() != n) return err(InputError::invalid_size(n, counts.size()));
  if (joint.nrow() != n) return err(InputError::invalid_size(n, joint.nrow()));
  if (joint.ncol() != n) return err(InputError::invalid_size(n, joint.ncol()));
  OVISK_TRY(check_positive(expected));
  OVISK_TRY(check_counts(counts));
  OVISK_TRY(check_positive(joint.data()));

  // For a single unit with value 6, expected 0.5, count 1 and joint 0.5, z is 12 and the result is
  // (1 - 0.25 / 0.5) * 144 = 72.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double z_i = values[i] / expected[i] * counts[i];
    sum += (1.0 - expected[i] * expected[i] / joint.at(i, i)) * (z_i * z_i);
    // Only entries above the diagonal are read, and the factor 2 stands for the mirrored pair, so
    // joint has to be symmetric. A pair whose joint entry equals the product of its expected
    // values adds nothing.
    for (std::size_t j = i + 1; j < n; ++j) {
      const double z_j = values[j] / expected[j] * counts[j];
      sum += (1.0 - expected[i] * expected[j] / joint.at(i, j)) * 2.0 * z_i * z_j;
    }
  }
  return sum;
}

}  // namespace ovisk_estimate::hansen_hurwitz
