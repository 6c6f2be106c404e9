// Variance estimators for the Horvitz-Thompson estimator of a total, from
// the n units of one sample. Position i of every argument is sampled unit i.
#pragma once

#include <cstddef>
#include <span>

#include "../../ovisk_pikset/src/error.h"
#include "../../ovisk_pikset/src/sample_options.h"
#include "../../ovisk_utils/src/matrix.h"
#include "../../ovisk_utils/src/result.h"

namespace ovisk_estimate {

using ovisk_pikset::SamplingError;
using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;

namespace horvitz_thompson {

// The Horvitz-Thompson variance estimator. `joint` holds the second-order
// inclusion probabilities; only its upper triangle enters the sum, but every
// element must be a probability.
ovisk_utils::Result<double, SamplingError> variance(std::span<const double> values,
                                                    std::span<const double> prob,
                                                    MatrixView joint);

// The Sen-Yates-Grundy form: the sum over pairs i < j of
// (pi_i pi_j - pi_ij) / pi_ij (w_i - w_j)^2, with w = y / pi.
ovisk_utils::Result<double, SamplingError> syg_variance(std::span<const double> values,
                                                        std::span<const double> prob,
                                                        MatrixView joint);

// Deville's estimator, from the first-order probabilities alone. NaN for an
// empty sample.
ovisk_utils::Result<double, SamplingError> deville_variance(std::span<const double> values,
                                                            std::span<const double> prob);

// The local mean estimator for spatially balanced samples: each expanded
// value is compared with the mean over itself and its `neighbours` nearest
// sampled units (ties with the last one included) in the options' spreading
// data, which holds the sampled units' rows. NaN for an empty sample, and
// NaN when a unit finds no neighbour (a sample of one).
ovisk_utils::Result<double, SamplingError> local_mean_variance(
    std::span<const double> values, const ovisk_pikset::SampleOptions& options,
    std::size_t neighbours);

}  // namespace horvitz_thompson
}  // namespace ovisk_estimate
