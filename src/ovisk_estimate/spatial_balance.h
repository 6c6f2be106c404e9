// Measures of how well a sample spreads over the auxiliary space the way the
// population does. Both take the sample as population ids and the options'
// probabilities (one per population unit) and spreading data (one row per
// population unit, with the bucket size and split method of its tree).
#pragma once

#include <cstddef>
#include <span>

#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/result.h"

namespace ovisk_estimate::spatial_balance {

// The Voronoi measure: the mean over the sample of (v_s - 1)^2, where v_s
// sums the probabilities of the population units nearest to sampled unit s
// (a unit equally near to several shares its probability equally). A
// repeated id keeps one sum, which collects the shares of all its listings,
// while the mean counts every listing. NaN for an empty sample.
ovisk_utils::Result<double, ovisk_pikset::SamplingError> voronoi(
    std::span<const std::size_t> sample, const ovisk_pikset::SampleOptions& options);

// The local balance measure: per sampled unit, its Horvitz-Thompson
// contribution of (x, 1) minus the totals of its Voronoi region, combined in
// the quadratic form of the inverse population moment matrix of (x, 1), and
// the root of the mean over the population. Ids must be distinct. NaN for an
// empty sample.
ovisk_utils::Result<double, ovisk_pikset::SamplingError> local(
    std::span<const std::size_t> sample, const ovisk_pikset::SampleOptions& options);

}  // namespace ovisk_estimate::spatial_balance
