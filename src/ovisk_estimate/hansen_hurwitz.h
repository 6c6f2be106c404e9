// Variance estimator for designs that can select a unit more than once.
#pragma once

#include <span>

#include "ovisk_pikset/error.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/result.h"

namespace ovisk_estimate::hansen_hurwitz {

// `expected` holds the expected selection counts (positive, may exceed 1),
// `counts` how often each unit was selected (non-negative whole numbers) and
// `joint` the second-order expected counts (positive; the diagonal is used).
ovisk_utils::Result<double, ovisk_pikset::SamplingError> variance(
    std::span<const double> values, std::span<const double> expected,
    std::span<const double> counts, ovisk_utils::MatrixView joint);

}  // namespace ovisk_estimate::hansen_hurwitz
