#include "ovisk_utils/fp_contract.h"

#include "ovisk_estimate/horvitz_thompson.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/utils.h"

namespace ovisk_estimate::horvitz_thompson {

using ovisk_utils::InputError;
using ovisk_utils::Probabilities;
using ovisk_utils::err;
using ovisk_utils::Result;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Sizes first (the probabilities, then the rows and the columns of the joint
// probabilities), then the values in the same order.
ovisk_utils::Status<SamplingError> check_pairwise(std::span<const double> values,
                                                  std::span<const double> prob,
                                                  MatrixView joint) {
  const std::size_t n = values.size();
  if (prob.size() != n) return err(InputError::invalid_size(n, prob.size()));
  if (joint.nrow() != n) return err(InputError::invalid_size(n, joint.nrow()));
  if (joint.ncol() != n) return err(InputError::invalid_size(n, joint.ncol()));
  OVISK_TRY(Probabilities::check(prob));
  OVISK_TRY(Probabilities::check(joint.data()));
  return ovisk_utils::Unit{};
}

}  // namespace

Result<double, SamplingError> variance(std::span<const double> values,
                                       std::span<const double> prob, MatrixView joint) {
  OVISK_TRY(check_pairwise(values, prob, joint));
  const std::size_t n = values.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w_i = values[i] / prob[i];
    // A unit's joint probability with itself is its own probability.
    sum += (1.0 - prob[i]) * (w_i * w_i);
    const double twice_w_i = 2.0 * w_i;
    for (std::size_t j = i + 1; j < n; ++j)
      sum += (1.0 - prob[i] * prob[j] / joint.at(i, j)) * (twice_w_i * values[j] / prob[j]);
  }
  return sum;
}

Result<double, SamplingError> syg_variance(std::span<const double> values,
                                           std::span<const double> prob, MatrixView joint) {
  OVISK_TRY(check_pairwise(values, prob, joint));
  const std::size_t n = values.size();
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double w_i = values[i] / prob[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = w_i - values[j] / prob[j];
      sum -= (d * d) * (1.0 - prob[i] * prob[j] / joint.at(i, j));
    }
  }
  return sum;
}

Result<double, SamplingError> deville_variance(std::span<const double> values,
                                               std::span<const double> prob) {
  const std::size_t n = values.size();
  if (prob.size() != n) return err(InputError::invalid_size(n, prob.size()));
  OVISK_TRY(Probabilities::check(prob));

  double s = 0.0, t = 0.0, q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 1.0 - prob[i];
    s += a;
    t += a * (values[i] / prob[i]);
    q += a * a;
  }
  // Deviations from the a-weighted mean of the expanded values.
  const double mean = t / s;
  double dev = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = values[i] / prob[i] - mean;
    dev += (1.0 - prob[i]) * (d * d);
  }
  return (1.0 / (1.0 - q / (s * s))) * dev;
}

namespace {

// The neighbourhoods of the local mean estimator, shared by the estimate and
// its linear forms so that both see the same neighbours. Runs the checks in
// their order (spreading data, its rows against the probabilities, the tree
// over the sample positions 0 ... n - 1, then the sizes and the
// probabilities), calls `ready()` once they pass, and then `visit(j, listed)`
// for every position j in order with its neighbours as the searcher lists
// them (ties with the k-th included, unit j itself excluded).
template <class Ready, class Visit>
ovisk_utils::Status<SamplingError> for_each_neighbourhood(std::size_t n,
                                                          const ovisk_pikset::SampleOptions& options,
                                                          std::size_t neighbours, Ticker* ticks,
                                                          Ready&& ready, Visit&& visit) {
  if (!options.spreading) return err(InputError::is_none());
  MatrixView data = *options.spreading;
  const std::span<const double> prob = options.probabilities;
  if (data.nrow() != prob.size())
    return err(InputError::invalid_size(data.nrow(), prob.size()));

  // The tree is built over the sample positions; a position that is not a
  // row of the data is refused here, before the sizes are compared.
  std::vector<std::size_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  auto built = ovisk_utils::Node::new_(data, options.bucket_size, options.split_method,
                                       std::move(ids), ticks);
  if (!built.ok()) return built.take_error();
  const ovisk_utils::Node& tree = *built;
  ovisk_utils::Searcher searcher(data, neighbours);

  if (n != prob.size() || n != data.nrow())
    return err(InputError::invalid_size(n, n != prob.size() ? prob.size() : data.nrow()));
  OVISK_TRY(Probabilities::check(prob));
  ready();

  for (std::size_t j = 0; j < n; ++j) {
    if (ticks && j % kQueriesPerTick == 0) ticks->tick();
    searcher.find_neighbours_of_id(tree, j);
    visit(j, searcher.neighbours());
  }
  return ovisk_utils::Unit{};
}

}  // namespace

Result<double, SamplingError> local_mean_variance(std::span<const double> values,
                                                  const ovisk_pikset::SampleOptions& options,
                                                  std::size_t neighbours, Ticker* ticks) {
  const std::size_t n = values.size();
  if (n == 0) return kNan;
  const std::span<const double> prob = options.probabilities;
  std::vector<double> w;
  double sum = 0.0;
  OVISK_TRY(for_each_neighbourhood(
      n, options, neighbours, ticks,
      [&] {
        w.resize(n);
        for (std::size_t i = 0; i < n; ++i) w[i] = values[i] / prob[i];
      },
      [&](std::size_t j, std::span<const std::size_t> listed) {
        const double c = ovisk_utils::count_to_float(listed.size());
        double t = 0.0;
        for (std::size_t id : listed) t += w[id];
        // The unit and its neighbours; without neighbours this is 1 / 0 * 0.
        const double n_j = c + 1.0;
        const double mean = (t + w[j]) / n_j;
        const double d = w[j] - mean;
        sum += (n_j / (n_j - 1.0)) * (d * d);
      }));
  return sum;
}

Result<LocalMeanForms, SamplingError> local_mean_forms(const ovisk_pikset::SampleOptions& options,
                                                       std::size_t neighbours,
                                                       Ticker* ticks) {
  const std::size_t n = options.probabilities.size();
  LocalMeanForms forms;
  forms.start.push_back(0);
  OVISK_TRY(for_each_neighbourhood(
      n, options, neighbours, ticks, [] {},
      [&](std::size_t j, std::span<const std::size_t> listed) {
        // w_j - m_j = (1 - 1 / n_j) w_j - (1 / n_j) (sum of the neighbours'
        // w), scaled by the root of the factor n_j / (n_j - 1).
        const double n_j = ovisk_utils::count_to_float(listed.size()) + 1.0;
        const double scale = std::sqrt(n_j / (n_j - 1.0));
        forms.unit.push_back(j);
        forms.coefficient.push_back(scale * (1.0 - 1.0 / n_j));
        for (std::size_t id : listed) {
          forms.unit.push_back(id);
          forms.coefficient.push_back(-scale / n_j);
        }
        forms.start.push_back(forms.unit.size());
      }));
  return forms;
}

}  // namespace ovisk_estimate::horvitz_thompson
