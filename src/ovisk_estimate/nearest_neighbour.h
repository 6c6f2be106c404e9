// The nearest-neighbour estimator of a population total.
#pragma once

#include <cstddef>
#include <span>

#include "ovisk_pikset/error.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/result.h"

namespace ovisk_estimate::nearest_neighbour {

// Every population unit (row of `data`) is given to its nearest sampled unit,
// shared equally among several equally near ones; the estimate is the sum of
// the sampled values, each weighted by what its unit received. `values[j]`
// belongs to `sample[j]`; ids may repeat (a repeated id is an equally near
// entry of its own). NaN for an empty sample.
ovisk_utils::Result<double, ovisk_pikset::SamplingError> nearest_neighbour(
    std::span<const double> values, std::span<const std::size_t> sample,
    ovisk_utils::MatrixView data);

}  // namespace ovisk_estimate::nearest_neighbour
