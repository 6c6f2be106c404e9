/*
 * Turns the values and inclusion probabilities of one sample into variance estimates. Two
 * estimators sum over pairs of units and share one check of their arguments, a third needs only
 * first-order probabilities, and the last compares each unit with its neighbours from a tree. All
 * of them work on values divided by their probabilities, so the probabilities are checked before
 * any division, and a failed check returns an error in place of a number.
 */
#include "ovisk_utils/src/fp_contract.h"

#include "horvitz_thompson.h"

#include <limits>
#include <utility>
#include <vector>

#include "../../ovisk_utils/src/kd_tree/node.h"
#include "../../ovisk_utils/src/kd_tree/searcher.h"
#include "../../ovisk_utils/src/probabilities.h"
#include "../../ovisk_utils/src/utils.h"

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
  // The callers index the probabilities and the joint matrix with positions below this count, so
  // the sizes must agree before their loops start.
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
    // Each pair is visited once, with j above i, so the factor 2 stands in for the mirrored term.
    // For values 2 and 3, probabilities 0.5 and a joint probability of 0.2, the expanded values
    // are 4 and 6: the units' own terms give 8 + 18, the pair gives (1 - 0.25 / 0.2) * 48 = -12,
    // and the sum is 14.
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
  // Written as i + 1 < n because n - 1 would wrap around for an unsigned zero.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double w_i = values[i] / prob[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = w_i - values[j] / prob[j];
      // The bracket has the opposite sign of the usual pair weight, hence the subtraction. With
      // expanded values 4 and 6, probabilities 0.5 and a joint probability of 0.2, it is -0.25 and
      // the pair adds 4 * 0.25 = 1. A joint probability above the product lowers the sum instead.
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
  // With equal weights q / (s * s) is 1 / n, so the factor becomes n / (n - 1): four units at
  // probability 0.5 give s = 2, q = 1 and a factor of 4 / 3. A single unit makes the denominator
  // zero, so its result is not finite.
  return (1.0 / (1.0 - q / (s * s))) * dev;
}

Result<double, SamplingError> local_mean_variance(std::span<const double> values,
                                                  const ovisk_pikset::SampleOptions& options,
                                                  std::size_t neighbours) {
  const std::size_t n = values.size();
  if (n == 0) return kNan;
  if (!options.spreading) return err(InputError::is_none());
  MatrixView data = *options.spreading;
  const std::span<const double> prob = options.probabilities;
  if (data.nrow() != prob.size())
    return err(InputError::invalid_size(data.nrow(), prob.size()));

  // The tree is built over the sample positions; a position that is not a
  // row of the data is refused here, before the sizes are compared.
  std::vector<std::size_t> ids(n);
  // These are positions in the sample, not population ids, which lets a neighbour's id index the
  // expanded values directly.
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  auto built = ovisk_utils::Node::new_(data, options.bucket_size, options.split_method, std::move(ids));
  if (!built.ok()) return built.take_error();
  const ovisk_utils::Node& tree = *built;
  ovisk_utils::Searcher searcher(data, neighbours);

  if (n != prob.size() || n != data.nrow())
    return err(InputError::invalid_size(n, n != prob.size() ? prob.size() : data.nrow()));
  OVISK_TRY(Probabilities::check(prob));

  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = values[i] / prob[i];

  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    searcher.find_neighbours_of_id(tree, j);
    const auto listed = searcher.neighbours();
    // Ties can lengthen the list beyond the requested number, so the group size is taken anew for
    // each unit.
    const double c = ovisk_utils::count_to_float(listed.size());
    double t = 0.0;
    for (std::size_t id : listed) t += w[id];
    // The unit and its neighbours; without neighbours this is 1 / 0 * 0.
    const double n_j = c + 1.0;
    // For two units with expanded values 4 and 6 and one neighbour each, the mean is 5 and each
    // unit adds 2 / 1 * 1 = 2, giving 4 in all.
    const double mean = (t + w[j]) / n_j;
    const double d = w[j] - mean;
    sum += (n_j / (n_j - 1.0)) * (d * d);
  }
  return sum;
}

}  // namespace ovisk_estimate::horvitz_thompson
