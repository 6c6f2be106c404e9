/*
 * Fills the probability container and validates its inputs in separate static steps. The
 * constructor runs neither check, so callers validate first if they need the guarantee.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/probabilities.h"

#include <cmath>
#include <limits>

#include "ovisk_utils/utils.h"

namespace ovisk_utils {

Probabilities::Probabilities(std::span<const double> values, double e) : eps(e) {
  // Read at random places by the designs.
  reserve_preferring_large_pages(prob, values.size());
  prob.assign(values.begin(), values.end());
}


Status<InputError> Probabilities::check(std::span<const double> values) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double p = values[i];
    // Tested before the range, because NaN compares false with both bounds and would otherwise
    // pass.
    if (std::isnan(p)) return err(InputError::invalid_value_f64(nan, nan).about_unit(i));
    if (p < 0.0 || p > 1.0) return err(InputError::invalid_range_f64(p, 0.0, 1.0).about_unit(i));
  }
  return Unit{};
}

Status<InputError> Probabilities::check_eps(double eps) {
  if (std::isnan(eps)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return err(InputError::invalid_value_f64(nan, nan));
  }
  if (eps < 0.0 || eps > 1.0) return err(InputError::invalid_range_f64(eps, 0.0, 1.0));
  // At eps = 1 each p in [0, 1] would satisfy both is_one and is_zero, so the upper bound is
  // excluded.
  if (eps == 1.0) return err(InputError::invalid_value_f64(1.0, 1.0));
  return Unit{};
}

}  // namespace ovisk_utils
