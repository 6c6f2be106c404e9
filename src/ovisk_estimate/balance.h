// How far a sample is from reproducing the population totals of auxiliary
// variables through the Horvitz-Thompson estimator.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/result.h"

namespace ovisk_estimate::balance {

// Per column: the population total minus its Horvitz-Thompson estimate.
using Deviations = std::optional<std::vector<double>>;

// The deviations for the options' spreading data and for their balancing
// data, each present exactly when its matrix is. `sample` holds population
// ids (a repeated id is subtracted once per listing).
ovisk_utils::Result<std::pair<Deviations, Deviations>, ovisk_pikset::SamplingError>
balance_deviation(std::span<const std::size_t> sample, const ovisk_pikset::SampleOptions& options);

}  // namespace ovisk_estimate::balance
