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

// The power of two by which sizes are multiplied before they are summed: 1
// unless the largest size is so large that a sum of up to 2^32 sizes, or a
// size times a count below 2^32, could overflow. With an infinite or NaN
// size the sizes are used as they are (the infinite ones take the sample).
double size_scale(std::span<const double> values) {
  double largest = 0.0;
  for (const double v : values) {
    if (!std::isfinite(v)) return 1.0;
    largest = std::max(largest, v);
  }
  constexpr int room = 900;  // 2^900 * 2^64 is far below the largest double
  if (!(largest > std::ldexp(1.0, room))) return 1.0;
  return std::ldexp(1.0, -std::ilogb(largest));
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

  // Sizes near the largest double would make their sum, or a size times the
  // sample size, overflow to infinity, and every probability 0 (or 1). Such
  // sizes are scaled by a power of two first, which changes no result: every
  // sum, product and quotient below is exact up to the same scale. Sizes of
  // ordinary magnitude are used as they are.
  const double scale = size_scale(values);
  // Each repeated pass caps at least one more unit, so at most N passes.
  while (true) {
    double s = 0.0;
    for (std::size_t i = 0; i < N; ++i)
      if (pi[i] < 1.0) s += values[i] * scale;
    double f = c;
    bool over = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!(pi[i] < 1.0)) continue;
      const double g = values[i] * scale * c / s;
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
  for (double v : values) OVISK_TRY(check_size(v));
  const double scale = size_scale(values);
  double sum = 0.0;
  for (double v : values) sum += v * scale;
  std::vector<double> p(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) p[i] = values[i] * scale / sum;
  OVISK_TRY(Probabilities::check(p));
  return p;
}

}  // namespace ovisk_utils
