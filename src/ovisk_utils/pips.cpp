#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/pips.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/utils.h"

namespace ovisk_utils {

namespace {

// Sizes must be positive; NaN passes.
Status<InputError> check_size(double v) {
  if (v < 0.0)
    return err(InputError::invalid_range_f64(v, 0.0, std::numeric_limits<double>::infinity()));
  if (v == 0.0) return err(InputError::invalid_value_f64(v, 0.0));
  return Unit{};
}

}  // namespace

Status<InputError> pips_from_slice_into(std::span<const double> values, std::size_t n,
                                        std::span<double> pi) {
  OVISK_ASSERT(pi.size() == values.size());
  const std::size_t N = values.size();
  if (N == 0) return Unit{};
  if (N < n) {
    std::fill(pi.begin(), pi.end(), 1.0);
    return Unit{};
  }
  for (double v : values) OVISK_TRY(check_size(v));

  double c = count_to_float(n);
  std::fill(pi.begin(), pi.end(), 0.0);
  if (n == 0) return Unit{};

  // Each repeated pass caps at least one more unit, so at most N passes.
  while (true) {
    double s = 0.0;
    for (std::size_t i = 0; i < N; ++i)
      if (pi[i] < 1.0) s += values[i];

    double f = c;
    bool over = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!(pi[i] < 1.0)) continue;
      const double g = values[i] * c / s;
      pi[i] = std::isnan(g) ? 1.0 : (g < 1.0 ? g : 1.0);
      if (g >= 1.0) f -= 1.0;
      if (g > 1.0) over = true;
    }
    if (over && f > 0.0) {
      c = f;
    } else {
      break;
    }
  }
  return Unit{};
}

Result<std::vector<double>, InputError> pips_from_slice(std::span<const double> values,
                                                        std::size_t n) {
  std::vector<double> pi(values.size());
  OVISK_TRY(pips_from_slice_into(values, n, pi));
  return pi;
}

Result<std::vector<double>, InputError> pps_from_slice(std::span<const double> values) {
  if (values.empty()) return std::vector<double>{};
  double sum = 0.0;
  for (double v : values) {
    OVISK_TRY(check_size(v));
    sum += v;
  }
  std::vector<double> p(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) p[i] = values[i] / sum;
  OVISK_TRY(Probabilities::check(p));
  return p;
}

}  // namespace ovisk_utils
