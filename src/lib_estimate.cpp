// The typed entries of the estimation routines. None of them touches R's
// random-number state; the long ones answer interrupts through their poll.
#include "ovisk_utils/fp_contract.h"

#include <limits>
#include <utility>
#include <vector>

#include "lib.h"
#include "matrix.h"
#include "ovisk_estimate/balance.h"
#include "ovisk_estimate/horvitz_thompson.h"
#include "ovisk_estimate/spatial_balance.h"
#include "ovisk_pikset/joint_inclusion.h"
#include "ovisk_pikset/sample_options.h"
#include "random.h"
#include "utils.h"

namespace marlune {

using ovisk_pikset::SampleOptions;

namespace {

// Validated probabilities with the data as spreading data, at the default
// bucket size and split.
HostResult<SampleOptions> estimation_options(RealVector prob, ovisk_utils::MatrixView data) {
  // The sampling library's own error type is wrapped in HostError here, so callers can pass a
  // failure on with take_error().
  auto options = SampleOptions::new_(prob);
  if (!options.ok()) return err(HostError(options.error()));
  options->set_spreading(data);
  return std::move(options).value();
}

HostResult<RObject> return_number(double value) {
  // return_real is also given whole vectors, so a single number goes in as an array of one.
  const double v[1] = {value};
  return return_real(v);
}

}  // namespace

HostResult<RObject> local_mean_variance(RealVector values, RealVector prob, DataArg data,
                                        std::int32_t neighbours) {
  if (neighbours <= 0) return return_number(std::numeric_limits<double>::quiet_NaN());
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  auto options = estimation_options(prob, *m);
  if (!options.ok()) return options.take_error();
  InterruptPoll poll;
  auto v = ovisk_estimate::horvitz_thompson::local_mean_variance(
      values, *options, static_cast<std::size_t>(neighbours), &poll);
  if (!v.ok()) return err(HostError(v.error()));
  return return_number(*v);
}

HostResult<RObject> local_mean_forms(RealVector prob, DataArg data, std::int32_t neighbours) {
  auto k = i32_to_nonzerousize(neighbours);
  if (!k.ok()) return k.take_error();
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  auto options = estimation_options(prob, *m);
  if (!options.ok()) return options.take_error();
  InterruptPoll poll;
  auto forms = ovisk_estimate::horvitz_thompson::local_mean_forms(*options, *k, &poll);
  if (!forms.ok()) return err(HostError(forms.error()));
  // Three columns: the form (1-based sampled position), the unit in it
  // (1-based sampled position) and its coefficient.
  const std::size_t rows = forms->unit.size();
  std::vector<double> out(3 * rows);
  for (std::size_t j = 0; j + 1 < forms->start.size(); ++j) {
    if (j % ovisk_estimate::horvitz_thompson::kQueriesPerTick == 0) poll.tick();
    for (std::size_t e = forms->start[j]; e < forms->start[j + 1]; ++e) {
      out[e] = static_cast<double>(j) + 1.0;
      out[rows + e] = static_cast<double>(forms->unit[e]) + 1.0;
      out[2 * rows + e] = forms->coefficient[e];
    }
  }
  return return_real_matrix(out, rows, 3);
}

// The joint inclusion probabilities of `units` (1-based unit numbers) under
// the design named by `method`: "poisson", "sampford" (of r_sample_size
// units), "systematic" (in unit order), any other name conditional Poisson
// sampling of r_sample_size units. An m x m double matrix, or an empty
// double vector when the design accepts no sample of that size.
HostResult<RObject> joint_inclusion(RealVector prob, IntegerVector units,
                                    std::int32_t sample_size, std::string_view method) {
  auto ids = unit_numbers_to_ids(units);
  if (!ids.ok()) return ids.take_error();
  namespace ji = ovisk_pikset::joint_inclusion;
  const std::size_t m = ids->size();
  auto matrix = [m](ovisk_utils::Result<std::vector<double>, ovisk_utils::InputError> r)
      -> HostResult<RObject> {
    if (!r.ok()) return err(HostError(r.error()));
    return return_real_matrix(*r, m, m);
  };
  if (method == "poisson") return matrix(ji::poisson(prob, *ids));
  if (method == "systematic") return matrix(ji::systematic(prob, *ids));
  auto n = i32_to_usize(sample_size);
  if (!n.ok()) return n.take_error();
  auto r = method == "sampford" ? ji::sampford(prob, *ids, *n)
                                : ji::conditional_poisson(prob, *ids, *n);
  if (!r.ok()) return err(HostError(r.error()));
  if (!r->has_value()) return return_real(std::span<const double>());
  return return_real_matrix(**r, m, m);
}

// The Horvitz-Thompson variance estimate of a sample from its joint inclusion
// probabilities (n x n, in sample order), or its Sen-Yates-Grundy form for
// the method name "sen_yates_grundy"; any other name gives the
// Horvitz-Thompson form. The core checks the sizes, then the values.
HostResult<RObject> pairwise_variance(RealVector values, RealVector prob, DataArg joint,
                                      std::string_view method) {
  auto m = read_data(joint);
  if (!m.ok()) return m.take_error();
  auto v = method == "sen_yates_grundy"
               ? ovisk_estimate::horvitz_thompson::syg_variance(values, prob, *m)
               : ovisk_estimate::horvitz_thompson::variance(values, prob, *m);
  if (!v.ok()) return err(HostError(v.error()));
  return return_number(*v);
}

HostResult<RObject> spatial_balance_measure(IntegerVector sample, RealVector prob, DataArg data,
                                            std::string_view method) {
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  // The matrix is read before the unit numbers and the probabilities, so when several arguments
  // are bad the matrix error is the one reported.
  auto ids = unit_numbers_to_ids(sample);
  if (!ids.ok()) return ids.take_error();
  auto options = estimation_options(prob, *m);
  if (!options.ok()) return options.take_error();
  // Only the exact name "local" selects the local measure.
  auto v = method == "local" ? ovisk_estimate::spatial_balance::local(*ids, *options)
                             : ovisk_estimate::spatial_balance::voronoi(*ids, *options);
  if (!v.ok()) return err(HostError(v.error()));
  return return_number(*v);
}

// Gives one number per data column: the column total minus the sample's values divided by their
// probabilities. For a column 3, 5 with both probabilities 0.5 and unit 1 sampled, that is 8 - 3 /
// 0.5 = 2.
HostResult<RObject> balance_deviation(IntegerVector sample, RealVector prob, DataArg data) {
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  auto ids = unit_numbers_to_ids(sample);
  if (!ids.ok()) return ids.take_error();
  auto options = estimation_options(prob, *m);
  if (!options.ok()) return options.take_error();
  auto d = ovisk_estimate::balance::balance_deviation(*ids, *options);
  if (!d.ok()) return err(HostError(d.error()));
  // The data went in as spreading data, so its deviations are the first of the pair; the second
  // belongs to balancing data, which is not set here.
  const auto& spreading = d->first;
  if (!spreading) return err(HostError::message(Condition::Empty, "no result returned...was matrix empty?"));
  return return_real(*spreading);
}

}  // namespace marlune
