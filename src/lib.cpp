#include "ovisk_utils/fp_contract.h"

#include "lib.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "entry_checks.h"
#include "matrix.h"
#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/systematic.h"
#include "ovisk_pikset/unequal.h"
#include "ovisk_utils/probabilities.h"
#include "protect.h"
#include "ovisk_utils/pips.h"
#include "progress.h"
#include "random.h"
#include "utils.h"

namespace marlune {

using ovisk_utils::MatrixView;

HostResult<RObject> pips_from_values(RealVector values, std::int32_t sample_size) {
  auto n = i32_to_usize(sample_size);
  if (!n.ok()) return n.take_error();
  // Written straight into the R result: the only allocation of the call.
  auto out = alloc_vector(REALSXP, static_cast<R_xlen_t>(values.size()));
  if (!out.ok()) return out;
  std::span<double> pi(REAL(out->get()), values.size());
  auto done = ovisk_utils::pips_from_slice_into(values, *n, pi);
  if (!done.ok()) return err(HostError(done.error()));
  return out;
}

HostResult<RObject> progress(SEXP callback) {
  set_progress_function(callback);
  return alloc_vector(LGLSXP, 0);
}

namespace {

// The checks of the unequal routines, in their order: probabilities, eps,
// the iteration limit.
HostResult<ovisk_pikset::SampleOptions> unequal_options(RealVector prob, double eps,
                                                        std::int32_t max_iter) {
  auto checked = check_probabilities(prob, eps);
  if (!checked.ok()) return checked.take_error();
  auto limit = i32_to_nonzerousize(max_iter);
  if (!limit.ok()) return limit.take_error();
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.max_iterations = *limit;
  options.eps = eps;
  return options;
}

}  // namespace

HostResult<RObject> unequal(RealVector prob, double eps, std::string_view method,
                            std::int32_t max_iter) {
  return with_rng([&](RRng& rng) -> HostResult<RObject> {
    auto built = unequal_options(prob, eps, max_iter);
    if (!built.ok()) return built.take_error();
    const ovisk_pikset::SampleOptions& options = *built;

    namespace pk = ovisk_pikset;
    if (method == "spm") return sample_result(pk::spm(rng, options));
    if (method == "cps") return sample_result(pk::cps(rng, options));
    if (method == "poisson") return sample_result(pk::poisson(rng, options));
    if (method == "systematic") return sample_result(pk::systematic(rng, options));
    if (method == "systematic_random_order")
      return sample_result(pk::systematic_random_order(rng, options));
    if (method == "brewer") return sample_result(pk::brewer(rng, options));
    if (method == "pareto") return sample_result(pk::pareto(rng, options));
    if (method == "sampford") return sample_result(pk::sampford(rng, options));
    // Every other name, in any case, selects the random pivotal method.
    return sample_result(pk::rpm(rng, options));
  });
}

HostResult<RObject> unequal_conditional_poisson(RealVector prob, std::int32_t sample_size,
                                                double eps, std::int32_t max_iter) {
  return with_rng([&](RRng& rng) -> HostResult<RObject> {
    auto options = unequal_options(prob, eps, max_iter);
    if (!options.ok()) return options.take_error();
    auto n = i32_to_usize(sample_size);
    if (!n.ok()) return n.take_error();
    return sample_result(ovisk_pikset::conditional_poisson(rng, *options, *n));
  });
}

namespace {

// The checks shared by the spatially balanced routines, in their order: the
// data matrix, the bucket size, the probabilities, eps; then the spreading
// coordinates of the units the design will place in its tree.
HostResult<ovisk_pikset::SampleOptions> spatial_options(RealVector prob, MatrixView data,
                                                        double eps, std::int32_t bucket_size) {
  auto bucket = i32_to_nonzerousize(bucket_size);
  if (!bucket.ok()) return bucket.take_error();
  auto checked = check_probabilities(prob, eps);
  if (!checked.ok()) return checked.take_error();

  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.eps = eps;
  options.spreading = data;
  options.bucket_size = *bucket;
  options.split_method = ovisk_utils::midpoint_slide;
  return options;
}

// The whole sample of the hierarchical design, or one of its groups, has
// `found` units instead of `wanted`.
std::string size_mismatch_text(const std::vector<std::size_t>& sizes, std::size_t found,
                               std::size_t wanted, double eps) {
  std::string listed;
  std::size_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    total += sizes[i];
    if (i == 10) listed += ", ...";
    if (i >= 10) continue;
    if (i > 0) listed += ", ";
    listed += std::to_string(sizes[i]);
  }
  const std::string why = ": eps " + ovisk_utils::format_f64(eps) +
                          " decides units within eps of 0 or 1 without a draw; a smaller eps "
                          "keeps the ";
  if (wanted == total)
    return "the whole sample has " + std::to_string(found) + " units but the sizes (" + listed +
           ") add up to " + std::to_string(total) + why + "sample size";
  return "a group has " + std::to_string(found) + " units but its size is " +
         std::to_string(wanted) + " (sizes " + listed + ")" + why + "group sizes";
}

}  // namespace

namespace {

// Roughly what a spreading design keeps besides its input, for the message
// when memory runs out: per unit its probability, its place in the undecided
// list, the tree's id and node share (about 48 bytes), a copy of its
// coordinates; lcps also the neighbourhoods it keeps, about 140 / p bytes per
// unit for a mean probability p, up to the limit of its pool.
double spatial_bytes(RealVector prob, const DataArg& data, std::string_view method) {
  const double n = static_cast<double>(prob.size());
  double bytes = 48.0 * n + 8.0 * static_cast<double>(data.values.size());
  if (method == "lcps" && n > 0.0) {
    double sum = 0.0;
    for (const double p : prob) sum += p;
    if (sum > 0.0)
      bytes += std::min(140.0 * n * n / sum,
                        static_cast<double>(ovisk_pikset::VariantLocal::kDefaultKeptBytes));
  }
  return bytes;
}

}  // namespace

HostResult<RObject> spatially_balanced(RealVector prob, DataArg data, double eps,
                                       std::int32_t bucket_size, std::string_view method) {
  return with_rng([&](RRng& rng) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    auto options = spatial_options(prob, *m, eps, bucket_size);
    if (!options.ok()) return options.take_error();
    auto finite = check_finite_coordinates(prob, *m, eps, false);
    if (!finite.ok()) return finite.take_error();

    namespace pk = ovisk_pikset;
    if (method == "lpm_1") return sample_result(pk::lpm_1(rng, *options));
    if (method == "lpm_1s") return sample_result(pk::lpm_1s(rng, *options));
    if (method == "scps") return sample_result(pk::scps(rng, *options));
    if (method == "lcps") return sample_result(pk::lcps(rng, *options));
    // Every other name selects the local pivotal method 2.
    return sample_result(pk::lpm_2(rng, *options));
  }, spatial_bytes(prob, data, method), prob.size());
}

// scps and lcps decided by permanent random numbers, one per unit: nothing
// is drawn and R's random-number state is not touched. The checks are those
// of spatially_balanced, with the numbers checked after eps.
HostResult<RObject> spatially_balanced_prn(RealVector prob, DataArg data, RealVector prn,
                                           double eps, std::int32_t bucket_size,
                                           std::string_view method) {
  // Every other name selects scps.
  const bool local = method == "lcps";
  return with_fixed_uniforms([&](NoDraws& none) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    auto options = spatial_options(prob, *m, eps, bucket_size);
    if (!options.ok()) return options.take_error();
    auto numbers = check_permanent_numbers(prob, prn);
    if (!numbers.ok()) return numbers.take_error();
    auto finite = check_finite_coordinates(prob, *m, eps, false);
    if (!finite.ok()) return finite.take_error();
    options->random_values = std::span<const double>(prn);

    if (local) return sample_result(ovisk_pikset::lcps(none, *options));
    return sample_result(ovisk_pikset::scps(none, *options));
  }, spatial_bytes(prob, data, local ? "lcps" : "scps"), prob.size());
}

HostResult<RObject> spatially_balanced_hierarchical(RealVector prob, DataArg data,
                                                    IntegerVector r_sizes, double eps,
                                                    std::int32_t bucket_size,
                                                    std::string_view) {
  return with_rng([&](RRng& rng) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    auto options = spatial_options(prob, *m, eps, bucket_size);
    if (!options.ok()) return options.take_error();
    auto sizes = counts_from_r(r_sizes);
    if (!sizes.ok()) return sizes.take_error();

    double total_prob = 0.0;
    for (double p : prob) total_prob += p;
    std::size_t total_size = 0;
    for (std::size_t n : *sizes) total_size += n;
    const double rounded = std::round(total_prob);
    const double wanted = static_cast<double>(total_size);
    if (rounded != wanted)
      return err(HostError(ovisk_utils::InputError::invalid_range_f64(total_prob, wanted, wanted)));
    if (total_prob < rounded - eps || total_prob > rounded + eps)
      return err(HostError(ovisk_utils::InputError::not_integer(total_prob)));
    if (sizes->empty()) return err(HostError(ovisk_utils::InputError::is_empty()));
    auto finite = check_finite_coordinates(prob, *m, eps, true);
    if (!finite.ok()) return finite.take_error();

    auto groups = ovisk_pikset::hierarchical_lpm_2(rng, *options, *sizes);
    if (!groups.ok()) {
      // With as many rows as units, a size error can only be the whole
      // sample missing the sum of the sizes, or a group missing its size
      // (which is then below the sum: a group of the whole sum takes every
      // unit with probability 1).
      const ovisk_utils::InputError* input = groups.error().input();
      if (input != nullptr && input->kind() == ovisk_utils::InputError::Kind::InvalidSize &&
          m->nrow() == prob.size())
        return err(HostError::message(
            Condition::InvalidSize, size_mismatch_text(*sizes, input->usize(0), input->usize(1), eps)));
      return err(HostError(groups.error()));
    }

    // Column 1: unit numbers, group by group; column 2: group numbers from 0.
    std::size_t rows = 0;
    for (const auto& g : *groups) rows += g.size();
    std::vector<std::int32_t> values(2 * rows);
    std::size_t r = 0;
    for (std::size_t gi = 0; gi < groups->size(); ++gi) {
      auto label = usize_to_i32(gi);
      if (!label.ok()) return label.take_error();
      for (std::size_t id : (*groups)[gi]) {
        auto number = usize_to_i32(id);
        if (!number.ok()) return number.take_error();
        values[r] = *number + 1;
        values[rows + r] = *label;
        ++r;
      }
    }
    return return_integer_matrix(values, rows, 2);
  }, spatial_bytes(prob, data, "lpm_2"), prob.size());
}

}  // namespace marlune
