/*
 * Builds a run's option record from checked probabilities and, for spreading designs, attaches the
 * data with its tree settings.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/sample_options.h"

#include <algorithm>

#include "ovisk_utils/probabilities.h"

namespace ovisk_pikset {

ovisk_utils::Result<SampleOptions, InputError> SampleOptions::new_(
    std::span<const double> probabilities) {
  OVISK_TRY(ovisk_utils::Probabilities::check(probabilities));
  SampleOptions o;
  o.probabilities = probabilities;
  return o;
}

void SampleOptions::set_spreading(MatrixView data) {
  spreading = data;
  bucket_size = default_bucket_size(data.nrow());
  split_method = ovisk_utils::midpoint_slide;
}

std::size_t default_bucket_size(std::size_t rows) {
  // Integer division: 57 rows give 5, raised to 10; 250 give 25; 1000 give 100, cut to 40.
  return std::clamp<std::size_t>(rows / 10, 10, 40);
}

}  // namespace ovisk_pikset
