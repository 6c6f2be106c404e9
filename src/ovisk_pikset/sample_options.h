// The option record of one sampling run. It borrows everything it refers to:
// the probabilities, the fixed uniforms and the data matrices are views.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_pikset/error.h"

namespace ovisk_pikset {

using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;

struct SampleOptions {
  std::span<const double> probabilities;
  std::size_t max_iterations = 1000;
  double eps = 1e-12;
  // One fixed uniform per unit, used instead of draws by the correlated Poisson
  // designs, Poisson sampling and Pareto sampling.
  std::optional<std::span<const double>> random_values;
  std::optional<MatrixView> spreading;
  std::size_t bucket_size = 0;
  ovisk_utils::SplitMethod split_method = nullptr;
  std::optional<MatrixView> balancing;

  // Validated probabilities with the defaults above.
  static ovisk_utils::Result<SampleOptions, InputError> new_(std::span<const double> probabilities);

  // Spreading data with the default bucket size and the sliding-midpoint split.
  void set_spreading(MatrixView data);

  std::size_t population_size() const { return probabilities.size(); }
};

// The bucket size the system picks itself: floor(rows / 10) clamped to 10..40.
std::size_t default_bucket_size(std::size_t rows);

}  // namespace ovisk_pikset
