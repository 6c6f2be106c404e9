/*
 * Estimates a population total in two passes. The first walks over every row of the data and
 * collects, per sampled id, how many population units it stands for; the second multiplies the
 * sampled values by those weights. A tree holding only the sampled ids answers the nearest-unit
 * queries. The checks come first because the ids later index the weights directly.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_estimate/nearest_neighbour.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/utils.h"

namespace ovisk_estimate::nearest_neighbour {

using ovisk_pikset::SamplingError;
using ovisk_utils::err;
using ovisk_utils::InputError;
using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;
using ovisk_utils::Result;

Result<double, SamplingError> nearest_neighbour(std::span<const double> values,
                                                std::span<const std::size_t> sample,
                                                MatrixView data) {
  const std::size_t n_units = data.nrow();
  if (values.size() != sample.size())
    return err(InputError::invalid_size(values.size(), sample.size()));
  // An empty range has no maximum to dereference, so it skips the range check.
  if (!sample.empty()) {
    const std::size_t largest = *std::max_element(sample.begin(), sample.end());
    // Ids are valid below the row count (a matrix has at least one row).
    if (largest >= n_units) return err(InputError::invalid_range_usize(largest, 0, n_units - 1));
  }
  // Tested after the size check, so empty values paired with a non-empty sample give an error, not
  // NaN.
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();

  std::vector<std::size_t> ids(sample.begin(), sample.end());
  auto built = ovisk_utils::Node::new_(data, ovisk_pikset::default_bucket_size(n_units),
                                       ovisk_utils::midpoint_slide, std::move(ids));
  if (!built.ok()) return built.take_error();
  const ovisk_utils::Node& tree = *built;
  ovisk_utils::Searcher searcher(data, 1);

  // Weights by unit id: only sampled ids are ever touched, because the tree
  // holds nothing else.
  std::vector<double> weight(n_units, 0.0);
  std::vector<double> point(data.ncol());
  for (std::size_t i = 0; i < n_units; ++i) {
    data.row_into(i, point);
    searcher.find_neighbours_of_point(tree, point);
    const auto nearest = searcher.neighbours();
    if (nearest.empty()) continue;
    // Each row hands out one unit of weight in total: with two equally near entries, each receives
    // 0.5.
    const double share = 1.0 / ovisk_utils::count_to_float(nearest.size());
    for (std::size_t id : nearest) weight[id] += share;
  }

  double total = 0.0;
  for (std::size_t j = 0; j < sample.size(); ++j) total += values[j] * weight[sample[j]];
  return total;
}

}  // namespace ovisk_estimate::nearest_neighbour
