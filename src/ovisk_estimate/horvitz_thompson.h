// Variance estimators for the Horvitz-Thompson estimator of a total, from
// the n units of one sample. Position i of every argument is sampled unit i.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/result.h"
#include "ovisk_utils/ticker.h"

namespace ovisk_estimate {

using ovisk_pikset::SamplingError;
using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;
using ovisk_utils::Ticker;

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
//
// With `ticks`, the tree build ticks it as a design's build does, and the
// queries tick it before every kQueriesPerTick-th unit (the first included),
// so that a host can end a long estimate; the estimate is the same.
ovisk_utils::Result<double, SamplingError> local_mean_variance(
    std::span<const double> values, const ovisk_pikset::SampleOptions& options,
    std::size_t neighbours, Ticker* ticks = nullptr);
inline constexpr std::size_t kQueriesPerTick = 16;

// The local mean estimate as a sum of squares of linear forms in the
// expanded values w = y / pi, one form per sampled unit j:
// sqrt(n_j / (n_j - 1)) (w_j - m_j). Form j lists the units
// unit[start[j]] ... unit[start[j + 1] - 1] (unit j first, then its
// neighbours in the order the estimate sums them) with their coefficients.
// The sum over j of (sum of coefficient * w)^2 is local_mean_variance() up
// to roundoff, for every y; the neighbours are the same by construction.
struct LocalMeanForms {
  std::vector<std::size_t> start;
  std::vector<std::size_t> unit;
  std::vector<double> coefficient;
};

// The forms for the sampled units whose probabilities and spreading data the
// options hold (one row per sampled unit), with the checks of
// local_mean_variance() in the same order. A sample of one unit has one
// form with coefficient NaN, as its estimate is NaN. Ticks `ticks` as
// local_mean_variance() does.
ovisk_utils::Result<LocalMeanForms, SamplingError> local_mean_forms(
    const ovisk_pikset::SampleOptions& options, std::size_t neighbours,
    Ticker* ticks = nullptr);

}  // namespace horvitz_thompson
}  // namespace ovisk_estimate
