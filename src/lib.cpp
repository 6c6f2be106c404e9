#include "lib.h"

#include "matrix.h"
#include "protect.h"
#include "ovisk_utils/src/pips.h"
#include "random.h"
#include "utils.h"

namespace marlune {

namespace {

// Routines whose designs are not in this build yet stop here, after the
// steps every call makes (random state bracket, data matrices read).
HostResult<RObject> not_yet_available() {
  return err(HostError::message("not yet available"));
}

}  // namespace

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

HostResult<RObject> unequal(RealVector, double, std::string_view, std::int32_t) {
  return with_rng([&](RRng&) { return not_yet_available(); });
}

HostResult<RObject> unequal_conditional_poisson(RealVector, std::int32_t, double, std::int32_t) {
  return with_rng([&](RRng&) { return not_yet_available(); });
}

HostResult<RObject> spatially_balanced(RealVector, DataArg data, double, std::int32_t,
                                       std::string_view) {
  return with_rng([&](RRng&) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    return not_yet_available();
  });
}

HostResult<RObject> spatially_balanced_hierarchical(RealVector, DataArg data, IntegerVector,
                                                    double, std::int32_t, std::string_view) {
  return with_rng([&](RRng&) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    return not_yet_available();
  });
}

HostResult<RObject> balanced(RealVector, DataArg bal_data, double, std::string_view) {
  return with_rng([&](RRng&) -> HostResult<RObject> {
    auto m = read_data(bal_data);
    if (!m.ok()) return m.take_error();
    return not_yet_available();
  });
}

HostResult<RObject> balanced_stratified(RealVector, DataArg bal_data, IntegerVector, double,
                                        std::string_view) {
  return with_rng([&](RRng&) -> HostResult<RObject> {
    auto m = read_data(bal_data);
    if (!m.ok()) return m.take_error();
    return not_yet_available();
  });
}

HostResult<RObject> doubly_balanced(RealVector, DataArg data, DataArg bal_data, double,
                                    std::int32_t, std::string_view) {
  return with_rng([&](RRng&) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    auto b = read_data(bal_data);
    if (!b.ok()) return b.take_error();
    return not_yet_available();
  });
}

HostResult<RObject> doubly_balanced_stratified(RealVector, DataArg data, DataArg bal_data,
                                               IntegerVector, double, std::int32_t,
                                               std::string_view) {
  return with_rng([&](RRng&) -> HostResult<RObject> {
    auto m = read_data(data);
    if (!m.ok()) return m.take_error();
    auto b = read_data(bal_data);
    if (!b.ok()) return b.take_error();
    return not_yet_available();
  });
}

HostResult<RObject> local_mean_variance(RealVector, RealVector, DataArg data, std::int32_t) {
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  return not_yet_available();
}

HostResult<RObject> spatial_balance_measure(IntegerVector, RealVector, DataArg data,
                                            std::string_view) {
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  return not_yet_available();
}

HostResult<RObject> balance_deviation(IntegerVector, RealVector, DataArg data) {
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  return not_yet_available();
}

}  // namespace marlune
