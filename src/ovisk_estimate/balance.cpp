#include "ovisk_utils/fp_contract.h"

#include "ovisk_estimate/balance.h"

#include <algorithm>

#include "ovisk_utils/matrix.h"
#include "ovisk_utils/probabilities.h"

namespace ovisk_estimate::balance {

using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::err;
using ovisk_utils::InputError;
using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;
using ovisk_utils::Result;

namespace {

// Column totals, then the sample's expanded values taken off, each column
// summed in unit order and then in sample order.
Result<Deviations, SamplingError> deviations(std::span<const std::size_t> sample,
                                             std::span<const double> prob,
                                             const std::optional<MatrixView>& x) {
  if (!x) return Deviations{};
  if (x->nrow() != prob.size()) return err(InputError::invalid_size(x->nrow(), prob.size()));
  std::vector<double> d(x->ncol(), 0.0);
  for (std::size_t j = 0; j < x->ncol(); ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < x->nrow(); ++i) sum += x->at(i, j);
    for (std::size_t s : sample) sum -= x->at(s, j) / prob[s];
    d[j] = sum;
  }
  return Deviations{std::move(d)};
}

}  // namespace

Result<std::pair<Deviations, Deviations>, SamplingError> balance_deviation(
    std::span<const std::size_t> sample, const SampleOptions& options) {
  OVISK_TRY(ovisk_utils::Probabilities::check_eps(options.eps));
  const std::size_t n_units = options.probabilities.size();
  if (!sample.empty()) {
    const std::size_t largest = *std::max_element(sample.begin(), sample.end());
    if (largest >= n_units) {
      // Ids are valid below the population size; with no population there
      // is no valid id to name as the bound.
      if (n_units == 0) return err(InputError::is_empty());
      return err(InputError::invalid_range_usize(largest, 0, n_units - 1));
    }
  }
  auto spreading = deviations(sample, options.probabilities, options.spreading);
  if (!spreading.ok()) return spreading.take_error();
  auto balancing = deviations(sample, options.probabilities, options.balancing);
  if (!balancing.ok()) return balancing.take_error();
  return std::pair<Deviations, Deviations>{std::move(spreading).value(),
                                           std::move(balancing).value()};
}

}  // namespace ovisk_estimate::balance
