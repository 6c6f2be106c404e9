// The typed entries of the four balanced routines: the cube method, the
// local cube method and their stratified forms.
#include "ovisk_utils/fp_contract.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "entry_checks.h"
#include "lib.h"
#include "matrix.h"
#include "ovisk_pikset/cube_method.h"
#include "ovisk_pikset/cube_stratified_joint.h"
#include "ovisk_pikset/sample_options.h"
#include "random.h"
#include "utils.h"

namespace marlune {

using ovisk_utils::MatrixView;

namespace {

// Balancing values that are not numbers would poison every step they take
// part in: refuse them for the units still undecided at the start (rows of
// decided units are never read), and also values whose quotient by the
// unit's probability overflows. A row count that differs from the number of
// probabilities is reported by the design.
HostResult<ovisk_utils::Unit> check_finite_balancing(RealVector prob, MatrixView bal,
                                                     double eps) {
  if (bal.nrow() != prob.size()) return ovisk_utils::Unit{};
  for (std::size_t i = 0; i < prob.size(); ++i) {
    if (prob[i] <= eps || prob[i] >= 1.0 - eps) continue;
    for (std::size_t c = 0; c < bal.ncol(); ++c) {
      const double x = bal.at(i, c);
      const std::string where =
          "row " + std::to_string(i + 1) + ", column " + std::to_string(c + 1);
      if (!std::isfinite(x))
        return err(HostError::message(Condition::NotFinite,
                                      "balancing data must be finite: " + where + " is " +
                                      ovisk_utils::format_f64(x))
                       .about_argument("r_bal_data")
                       .about_unit(i + 1));
      if (!std::isfinite(x / prob[i]))
        return err(HostError::message(
                       Condition::NotFinite,
                       "balancing data must stay finite when divided by the probability: " +
                           where + " gives " + ovisk_utils::format_f64(x / prob[i]))
                       .about_argument("r_bal_data")
                       .about_unit(i + 1));
    }
  }
  return ovisk_utils::Unit{};
}

ovisk_pikset::SampleOptions balanced_options(RealVector prob, double eps, MatrixView bal) {
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.eps = eps;
  options.max_iterations = 1000;
  options.balancing = bal;
  return options;
}

void set_spreading(ovisk_pikset::SampleOptions& options, MatrixView data,
                   std::size_t bucket_size) {
  options.spreading = data;
  options.bucket_size = bucket_size;
  options.split_method = ovisk_utils::midpoint_slide;
}

// The strata codes, widened.
std::vector<std::int64_t> strata_codes(IntegerVector strata) {
  return std::vector<std::int64_t>(strata.begin(), strata.end());
}

// The local forms check balancing and spreading data for finite values once
// both row counts are right; the design reports a wrong row count itself.
HostResult<ovisk_utils::Unit> check_finite_local(RealVector prob, MatrixView bal,
                                                 MatrixView spread, double eps) {
  if (bal.nrow() != prob.size() || spread.nrow() != prob.size()) return ovisk_utils::Unit{};
  auto finite = check_finite_balancing(prob, bal, eps);
  if (!finite.ok()) return finite.take_error();
  return check_finite_coordinates(prob, spread, eps, false);
}

// Roughly what the cube method keeps besides its input, for the message
// when memory runs out: per unit its probability, its place in the
// undecided list and a copy of its balancing row.
double balanced_bytes(RealVector prob, const DataArg& bal_data) {
  return 24.0 * static_cast<double>(prob.size()) + 8.0 * static_cast<double>(bal_data.values.size());
}

// The checks and options of the cube method, then `design(rng, options)`.
template <class Design>
HostResult<RObject> run_balanced(RealVector prob, DataArg bal_data, double eps, Design design) {
  return with_rng([&](RRng& rng) -> HostResult<RObject> {
    auto bal = read_data(bal_data);
    if (!bal.ok()) return bal.take_error();
    auto checked = check_probabilities(prob, eps);
    if (!checked.ok()) return checked.take_error();
    auto finite = check_finite_balancing(prob, *bal, eps);
    if (!finite.ok()) return finite.take_error();
    const auto options = balanced_options(prob, eps, *bal);
    return sample_result(design(rng, options));
  }, balanced_bytes(prob, bal_data), prob.size());
}

// The same for the local cube method, which also spreads.
template <class Design>
HostResult<RObject> run_doubly_balanced(RealVector prob, DataArg data, DataArg bal_data,
                                        double eps, std::int32_t bucket_size, Design design) {
  return with_rng([&](RRng& rng) -> HostResult<RObject> {
    auto spread = read_data(data);
    if (!spread.ok()) return spread.take_error();
    auto bal = read_data(bal_data);
    if (!bal.ok()) return bal.take_error();
    auto bucket = i32_to_nonzerousize(bucket_size);
    if (!bucket.ok()) return bucket.take_error();
    auto checked = check_probabilities(prob, eps);
    if (!checked.ok()) return checked.take_error();
    auto options = balanced_options(prob, eps, *bal);
    set_spreading(options, *spread, *bucket);
    auto finite = check_finite_local(prob, *bal, *spread, eps);
    if (!finite.ok()) return finite.take_error();
    return sample_result(design(rng, options));
  }, balanced_bytes(prob, bal_data) + 48.0 * static_cast<double>(prob.size()) +
         8.0 * static_cast<double>(data.values.size()), prob.size());
}

}  // namespace

HostResult<RObject> balanced(RealVector prob, DataArg bal_data, double eps, std::string_view) {
  return run_balanced(prob, bal_data, eps, [](RRng& rng, const ovisk_pikset::SampleOptions& o) {
    return ovisk_pikset::cube(rng, o);
  });
}

HostResult<RObject> balanced_stratified(RealVector prob, DataArg bal_data, IntegerVector strata,
                                        double eps, std::string_view) {
  const std::vector<std::int64_t> codes = strata_codes(strata);
  return run_balanced(prob, bal_data, eps, [&](RRng& rng, const ovisk_pikset::SampleOptions& o) {
    return ovisk_pikset::cube_stratified(rng, o, codes);
  });
}

HostResult<RObject> doubly_balanced(RealVector prob, DataArg data, DataArg bal_data, double eps,
                                    std::int32_t bucket_size, std::string_view) {
  return run_doubly_balanced(prob, data, bal_data, eps, bucket_size,
                             [](RRng& rng, const ovisk_pikset::SampleOptions& o) {
                               return ovisk_pikset::local_cube(rng, o);
                             });
}

HostResult<RObject> doubly_balanced_stratified(RealVector prob, DataArg data, DataArg bal_data,
                                               IntegerVector strata, double eps,
                                               std::int32_t bucket_size, std::string_view) {
  const std::vector<std::int64_t> codes = strata_codes(strata);
  return run_doubly_balanced(prob, data, bal_data, eps, bucket_size,
                             [&](RRng& rng, const ovisk_pikset::SampleOptions& o) {
                               return ovisk_pikset::local_cube_stratified(rng, o, codes);
                             });
}

// The stratified forms with the joint landing: "lcube" flies as the local
// cube method inside the strata (and reads `data`), any other method as the
// cube method (`data` and `bucket_size` are not read).
HostResult<RObject> balanced_stratified_joint(RealVector prob, DataArg data, DataArg bal_data,
                                              IntegerVector strata, double eps,
                                              std::int32_t bucket_size, std::string_view method) {
  const std::vector<std::int64_t> codes = strata_codes(strata);
  if (method == "lcube")
    return run_doubly_balanced(prob, data, bal_data, eps, bucket_size,
                               [&](RRng& rng, const ovisk_pikset::SampleOptions& o) {
                                 return ovisk_pikset::local_cube_stratified_joint(rng, o, codes);
                               });
  return run_balanced(prob, bal_data, eps, [&](RRng& rng, const ovisk_pikset::SampleOptions& o) {
    return ovisk_pikset::cube_stratified_joint(rng, o, codes);
  });
}

}  // namespace marlune
