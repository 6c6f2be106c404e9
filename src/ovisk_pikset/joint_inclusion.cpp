#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/joint_inclusion.h"

#include <algorithm>
#include <cmath>

#include "ovisk_utils/probabilities.h"

namespace ovisk_pikset::joint_inclusion {

using ovisk_utils::err;
using ovisk_utils::Probabilities;
using ovisk_utils::Result;
using ovisk_utils::Status;

namespace {

// Coefficients of the size polynomial prod_k (1 - p_k + p_k z) of a Poisson
// sample, truncated at a fixed degree: f0[t] is the chance of t units. With
// `dual`, f1[t] also weighs each term by the sum of (1 - p_k) over its units
// (Sampford's acceptance weight). Every coefficient is a sum of products of
// probabilities, so nothing cancels.
struct SizePolynomial {
  bool dual;

  // f <- f (1 - p + p z), in place, from the highest degree down.
  void times_factor(double* f0, double* f1, std::size_t len, double p) const {
    const double q = 1.0 - p;
    const double w = p * q;
    for (std::size_t t = len; t-- > 1;) {
      if (dual) f1[t] = f1[t] * q + f1[t - 1] * p + f0[t - 1] * w;
      f0[t] = f0[t] * q + f0[t - 1] * p;
    }
    if (len > 0) {
      if (dual) f1[0] = f1[0] * q;
      f0[0] = f0[0] * q;
    }
  }
};

// The sample sizes a Poisson sample of p can have: from the units at 1 to
// those above 0; n outside them, or not below N for conditional Poisson
// sampling (whose design refuses n = N), is refused as the design refuses it.
Status<InputError> check_size(std::span<const double> p, std::size_t n, std::size_t largest) {
  const std::size_t size = p.size();
  if (size == 0) return err(InputError::invalid_value_usize(0, 0));
  if (n > largest) return err(InputError::invalid_range_usize(n, 0, largest));
  std::size_t certain = 0;
  std::size_t drawn = 0;
  for (const double v : p) {
    if (v == 1.0) {
      ++certain;
    } else if (v > 0.0 && v < 1.0) {
      ++drawn;
    }
  }
  if (n < certain || n > certain + drawn)
    return err(InputError::invalid_range_usize(n, certain, certain + drawn));
  return ovisk_utils::Unit{};
}

// The rejective designs. The units of `units` are the factors u_0 ... u_{m-1};
// the other units make Q. Sweeping b upwards, pre is Q times the factors
// before u_b, row a < b of `left` is pre without u_a (at degrees 0 ... n - 2)
// and row b of `right` the product of the factors after u_b. The pair (a, b)
// is the coefficient of z^(n - 2) of left_a right_b, the unit b alone the
// coefficient of z^(n - 1) of pre right_b.
std::optional<std::vector<double>> rejective(std::span<const double> p,
                                             std::span<const std::size_t> units, std::size_t n,
                                             bool dual) {
  const std::size_t m = units.size();
  std::vector<double> out(m * m, 0.0);
  if (m == 0 || n == 0) return out;
  const SizePolynomial poly{dual};
  const std::size_t len = n + 1;  // degrees 0 ... n
  const std::size_t width = n - 1;  // degrees 0 ... n - 2

  std::vector<char> in_units(p.size(), 0);
  for (const std::size_t u : units) in_units[u] = 1;
  std::vector<double> pre0(len, 0.0), pre1(len, 0.0);
  pre0[0] = 1.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (in_units[i] == 0 && p[i] > 0.0) poly.times_factor(pre0.data(), pre1.data(), len, p[i]);
  }

  std::vector<double> right0(m * len, 0.0), right1(dual ? m * len : 0, 0.0);
  {
    std::vector<double> cur0(len, 0.0), cur1(len, 0.0);
    cur0[0] = 1.0;
    for (std::size_t b = m; b-- > 0;) {
      std::copy(cur0.begin(), cur0.end(), right0.begin() + b * len);
      if (dual) std::copy(cur1.begin(), cur1.end(), right1.begin() + b * len);
      poly.times_factor(cur0.data(), cur1.data(), len, p[units[b]]);
    }
  }

  std::vector<double> left0(m * width, 0.0), left1(dual ? m * width : 0, 0.0);
  std::vector<double> first(m, 0.0);
  for (std::size_t b = 0; b < m; ++b) {
    const double pb = p[units[b]];
    const double* r0 = right0.data() + b * len;
    const double* r1 = dual ? right1.data() + b * len : nullptr;

    // ---- unit b: degree n - 1
    double c0 = 0.0, c1 = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      c0 += pre0[t] * r0[n - 1 - t];
      if (dual) c1 += pre1[t] * r0[n - 1 - t] + pre0[t] * r1[n - 1 - t];
    }
    first[b] = dual ? pb * (c1 + (1.0 - pb) * c0) : pb * c0;

    // ---- pairs (a, b), a < b: degree n - 2
    for (std::size_t a = 0; a < b && width > 0; ++a) {
      const double pa = p[units[a]];
      const double* l0 = left0.data() + a * width;
      double d0 = 0.0, d1 = 0.0;
      for (std::size_t t = 0; t < width; ++t) d0 += l0[t] * r0[width - 1 - t];
      if (dual) {
        const double* l1 = left1.data() + a * width;
        for (std::size_t t = 0; t < width; ++t)
          d1 += l1[t] * r0[width - 1 - t] + l0[t] * r1[width - 1 - t];
      }
      const double pab = pa * pb;
      out[a + b * m] = dual ? pab * (d1 + (2.0 - pa - pb) * d0) : pab * d0;
    }

    // ---- move past u_b
    if (width > 0) {
      for (std::size_t a = 0; a < b; ++a) {
        poly.times_factor(left0.data() + a * width, dual ? left1.data() + a * width : nullptr,
                          width, pb);
      }
      std::copy(pre0.begin(), pre0.begin() + static_cast<std::ptrdiff_t>(width),
                left0.begin() + static_cast<std::ptrdiff_t>(b * width));
      if (dual) {
        std::copy(pre1.begin(), pre1.begin() + static_cast<std::ptrdiff_t>(width),
                  left1.begin() + static_cast<std::ptrdiff_t>(b * width));
      }
    }
    poly.times_factor(pre0.data(), pre1.data(), len, pb);
  }

  // The chance of an accepted sample: n units (for Sampford's design, each
  // weighed by its sum of 1 - p).
  const double total = dual ? pre1[n] : pre0[n];
  if (!(total > 0.0)) return std::nullopt;
  for (std::size_t b = 0; b < m; ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      // A ratio of sums can round past 1 for units at 1.
      const double v = std::min(out[a + b * m] / total, 1.0);
      out[a + b * m] = v;
      out[b + a * m] = v;
    }
    out[b + b * m] = std::min(first[b] / total, 1.0);
  }
  return out;
}

}  // namespace

Status<InputError> check_units(std::span<const double> p, std::span<const std::size_t> units) {
  OVISK_TRY(Probabilities::check(p));
  std::vector<char> seen(p.size(), 0);
  for (const std::size_t u : units) {
    if (u >= p.size()) {
      return err(InputError::invalid_range_usize(u, 0, p.empty() ? 0 : p.size() - 1));
    }
    if (seen[u] != 0) return err(InputError::not_unique());
    seen[u] = 1;
  }
  return ovisk_utils::Unit{};
}

Result<std::vector<double>, InputError> poisson(std::span<const double> p,
                                                std::span<const std::size_t> units) {
  OVISK_TRY(check_units(p, units));
  const std::size_t m = units.size();
  std::vector<double> out(m * m);
  for (std::size_t b = 0; b < m; ++b) {
    for (std::size_t a = 0; a < m; ++a) out[a + b * m] = p[units[a]] * p[units[b]];
    out[b + b * m] = p[units[b]];
  }
  return out;
}

Result<std::optional<std::vector<double>>, InputError> conditional_poisson(
    std::span<const double> p, std::span<const std::size_t> units, std::size_t n) {
  OVISK_TRY(check_units(p, units));
  OVISK_TRY(check_size(p, n, p.empty() ? 0 : p.size() - 1));
  return rejective(p, units, n, false);
}

Result<std::optional<std::vector<double>>, InputError> sampford(
    std::span<const double> p, std::span<const std::size_t> units, std::size_t n) {
  OVISK_TRY(check_units(p, units));
  OVISK_TRY(check_size(p, n, p.size()));
  if (n == 1) {
    // One unit, drawn with probability p_i: no two units are ever together.
    const std::size_t m = units.size();
    std::vector<double> out(m * m, 0.0);
    for (std::size_t b = 0; b < m; ++b) out[b + b * m] = p[units[b]];
    return std::optional<std::vector<double>>(std::move(out));
  }
  return rejective(p, units, n, true);
}

Result<std::vector<double>, InputError> systematic(std::span<const double> p,
                                                   std::span<const std::size_t> units) {
  OVISK_TRY(check_units(p, units));
  // The cumulated sum before each unit, added as the design adds it.
  std::vector<double> before(p.size() + 1);
  double total = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    before[i] = total;
    total += p[i];
  }
  before[p.size()] = total;

  // The starts that hit unit i: [T_i, T_i + p_i] less k = floor(T_i), in
  // two pieces when it passes 1: [from, 1] and [0, to - 1].
  const std::size_t m = units.size();
  struct Pieces {
    double a1, b1, a2, b2, length;
  };
  std::vector<Pieces> pieces(m);
  for (std::size_t a = 0; a < m; ++a) {
    const std::size_t i = units[a];
    const double lo = before[i];
    const double hi = before[i + 1];
    const double k = std::floor(lo);
    const double from = lo - k;
    const double to = hi - k;
    // A unit at 1 whose cumulated sums round apart by more than 1 covers
    // every start once: its second piece stops where the first begins.
    pieces[a] = Pieces{from, std::min(to, 1.0), 0.0, to > 1.0 ? std::min(to - 1.0, from) : 0.0,
                       std::min(hi - lo, 1.0)};
  }
  auto overlap = [](double x1, double y1, double x2, double y2) {
    return std::max(std::min(y1, y2) - std::max(x1, x2), 0.0);
  };
  std::vector<double> out(m * m);
  for (std::size_t b = 0; b < m; ++b) {
    const Pieces& v = pieces[b];
    for (std::size_t a = 0; a < b; ++a) {
      const Pieces& u = pieces[a];
      const double both = overlap(u.a1, u.b1, v.a1, v.b1) + overlap(u.a1, u.b1, v.a2, v.b2) +
                          overlap(u.a2, u.b2, v.a1, v.b1) + overlap(u.a2, u.b2, v.a2, v.b2);
      out[a + b * m] = both;
      out[b + a * m] = both;
    }
    out[b + b * m] = v.length;
  }
  return out;
}

}  // namespace ovisk_pikset::joint_inclusion
