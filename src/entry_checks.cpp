/*
 * Checks that the typed entries run on converted arguments before a design starts. Each returns an
 * empty success or stops at the first failure, which carries the R argument name and, for a bad
 * number or coordinate, the unit counted from 1. The coordinate check walks the units and leaves
 * each row it needs to the row check, passing that error on unchanged.
 */
#include "ovisk_utils/fp_contract.h"

#include "entry_checks.h"

#include <cmath>
#include <string>

#include "ovisk_utils/probabilities.h"

namespace marlune {

HostResult<ovisk_utils::Unit> check_probabilities(RealVector prob, double eps) {
  auto p = ovisk_utils::Probabilities::check(prob);
  if (!p.ok()) return err(HostError(p.error()).about_argument("r_prob"));
  auto e = ovisk_utils::Probabilities::check_eps(eps);
  if (!e.ok()) return err(HostError(e.error()).about_argument("r_eps"));
  return ovisk_utils::Unit{};
}

HostResult<ovisk_utils::Unit> check_permanent_numbers(RealVector prob, RealVector prn) {
  // Lengths are compared first, so that position i in the loop stands for unit i + 1.
  if (prn.size() != prob.size())
    return err(HostError(ovisk_utils::InputError::invalid_size(prn.size(), prob.size()))
                   .about_argument("r_prn"));
  for (std::size_t i = 0; i < prn.size(); ++i) {
    if (!(prn[i] > 0.0 && prn[i] < 1.0))
      return err(HostError::message(Condition::InvalidRange,
                                    "permanent random number " + std::to_string(i + 1) +
                                        " must be in the open range (0, 1), not " +
                                        ovisk_utils::format_f64(prn[i]))
                     .about_argument("r_prn")
                     .about_unit(i + 1));
  }
  return ovisk_utils::Unit{};
}

HostResult<ovisk_utils::Unit> check_finite_coordinates(RealVector prob,
                                                       ovisk_utils::MatrixView data,
                                                       double eps, bool with_selected) {
  // Unit i is read from row i, so the loop needs equal counts; success here does not mean that
  // they match.
  if (data.nrow() != prob.size()) return ovisk_utils::Unit{};
  for (std::size_t i = 0; i < prob.size(); ++i) {
    // With eps 0.01, a unit at 0.01 is skipped, and one at 0.995 is checked only when
    // with_selected is true.
    if (prob[i] <= eps || (!with_selected && prob[i] >= 1.0 - eps)) continue;
    auto row = check_finite_row(data, i);
    if (!row.ok()) return row;
  }
  return ovisk_utils::Unit{};
}

HostResult<ovisk_utils::Unit> check_finite_row(ovisk_utils::MatrixView data, std::size_t row) {
  for (std::size_t c = 0; c < data.ncol(); ++c) {
    const double x = data.at(row, c);
    // R's NA is a NaN, so missing coordinates are refused here along with infinities.
    if (!std::isfinite(x))
      return err(HostError::message(Condition::NotFinite,
                                    "spreading data must be finite: row " +
                                    std::to_string(row + 1) + ", column " +
                                    std::to_string(c + 1) + " is " +
                                    ovisk_utils::format_f64(x))
                     .about_argument("r_data")
                     .about_unit(row + 1));
  }
  return ovisk_utils::Unit{};
}

}  // namespace marlune
