// The guarded layer: converts each routine's arguments in order, calls its
// typed entry, contains internal failures, and encodes the outcome as a
// tagged word for handle_result. No R error is raised from here.
#include <cstdint>
#include <exception>
#include <string>

#include "convert.h"
#include "lib.h"
#include "protect.h"
#include "random.h"

namespace marlune {

namespace {

// The diagnostic of an internal invariant failure, written as one text.
void report_internal_failure(const std::string& description) {
  std::string text = "panic occured!\n\nOriginal message:\n";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = description.find('\n', start);
    text += "    ";
    text += description.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    text += "\n";
    start = end + 1;
  }
  text += "\n\nBacktrace:\n";
  text += "    (Backtrace is not available on the release build)";
  text += "\n";
  REprintf("%s", text.c_str());
}

std::uintptr_t tagged_error(SEXP payload) { return reinterpret_cast<std::uintptr_t>(payload) | 1u; }

std::uintptr_t encode(HostResult<SEXP> outcome) {
  if (outcome.ok()) return reinterpret_cast<std::uintptr_t>(*outcome);
  const HostError& e = outcome.error();
  if (e.kind() == HostError::Kind::Unwound) return tagged_error(e.token());
  auto msg = make_message(e.to_string());
  if (!msg.ok()) return tagged_error(msg.error().token());
  return tagged_error(*msg);
}

// Runs one routine: `body` converts the arguments and calls the typed entry.
// Internal failures end in the message "panic happened" after the diagnostic.
// A user interrupt ends in R's own interrupt, raised by handle_result.
template <class F>
std::uintptr_t guard(F&& body) {
  reset_unwind_tokens();
  bool interrupted = false;
  HostResult<SEXP> outcome = [&]() -> HostResult<SEXP> {
    try {
      HostResult<RObject> r = body();
      if (!r.ok()) return r.take_error();
      return r->release();
    } catch (const Interrupted&) {
      interrupted = true;
      return err(HostError::message("interrupted"));
    } catch (const ovisk_utils::Panic& p) {
      report_internal_failure(p.message());
    } catch (const std::exception& e) {
      report_internal_failure(e.what());
    } catch (...) {
      report_internal_failure("unknown internal failure");
    }
    return err(HostError::message("panic happened"));
  }();
  if (interrupted) return tagged_error(R_NilValue);
  return encode(std::move(outcome));
}

}  // namespace

}  // namespace marlune

using namespace marlune;

// Converts argument `r_name` with `conv` into `name`, or ends the routine with
// the failure named after the argument.
#define CONVERT(name, conv)                                          \
  auto name##_conv = conv(r_##name);                                 \
  if (!name##_conv.ok()) return err(name##_conv.error().named("r_" #name)); \
  auto name = *name##_conv

#define CONVERT_DATA(name)                                         \
  auto name##_conv = to_real_vector(r_##name);                     \
  if (!name##_conv.ok()) return err(name##_conv.error().named("r_" #name)); \
  DataArg name { r_##name, *name##_conv }

extern "C" {

std::uintptr_t guarded_balance_deviation(SEXP r_sample, SEXP r_prob, SEXP r_data) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(sample, to_integer_vector);
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    return balance_deviation(sample, prob, data);
  });
}

std::uintptr_t guarded_balanced(SEXP r_prob, SEXP r_bal_data, SEXP r_eps, SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(bal_data);
    CONVERT(eps, to_real_scalar);
    CONVERT(method, to_text_scalar);
    return balanced(prob, bal_data, eps, method);
  });
}

std::uintptr_t guarded_balanced_stratified(SEXP r_prob, SEXP r_bal_data, SEXP r_strata,
                                           SEXP r_eps, SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(bal_data);
    CONVERT(strata, to_integer_vector);
    CONVERT(eps, to_real_scalar);
    CONVERT(method, to_text_scalar);
    return balanced_stratified(prob, bal_data, strata, eps, method);
  });
}

std::uintptr_t guarded_doubly_balanced(SEXP r_prob, SEXP r_data, SEXP r_bal_data, SEXP r_eps,
                                       SEXP r_bucket_size, SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    CONVERT_DATA(bal_data);
    CONVERT(eps, to_real_scalar);
    CONVERT(bucket_size, to_integer_scalar);
    CONVERT(method, to_text_scalar);
    return doubly_balanced(prob, data, bal_data, eps, bucket_size, method);
  });
}

std::uintptr_t guarded_doubly_balanced_stratified(SEXP r_prob, SEXP r_data, SEXP r_bal_data,
                                                  SEXP r_strata, SEXP r_eps, SEXP r_bucket_size,
                                                  SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    CONVERT_DATA(bal_data);
    CONVERT(strata, to_integer_vector);
    CONVERT(eps, to_real_scalar);
    CONVERT(bucket_size, to_integer_scalar);
    CONVERT(method, to_text_scalar);
    return doubly_balanced_stratified(prob, data, bal_data, strata, eps, bucket_size, method);
  });
}

std::uintptr_t guarded_local_mean_variance(SEXP r_values, SEXP r_prob, SEXP r_data,
                                           SEXP r_neighbours) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(values, to_real_vector);
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    CONVERT(neighbours, to_integer_scalar);
    return local_mean_variance(values, prob, data, neighbours);
  });
}

std::uintptr_t guarded_pips_from_values(SEXP r_values, SEXP r_sample_size) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(values, to_real_vector);
    CONVERT(sample_size, to_integer_scalar);
    return pips_from_values(values, sample_size);
  });
}

std::uintptr_t guarded_spatial_balance_measure(SEXP r_sample, SEXP r_prob, SEXP r_data,
                                               SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(sample, to_integer_vector);
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    CONVERT(method, to_text_scalar);
    return spatial_balance_measure(sample, prob, data, method);
  });
}

std::uintptr_t guarded_spatially_balanced(SEXP r_prob, SEXP r_data, SEXP r_eps,
                                          SEXP r_bucket_size, SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    CONVERT(eps, to_real_scalar);
    CONVERT(bucket_size, to_integer_scalar);
    CONVERT(method, to_text_scalar);
    return spatially_balanced(prob, data, eps, bucket_size, method);
  });
}

std::uintptr_t guarded_spatially_balanced_hierarchical(SEXP r_prob, SEXP r_data, SEXP r_sizes,
                                                       SEXP r_eps, SEXP r_bucket_size,
                                                       SEXP r_method) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT_DATA(data);
    CONVERT(sizes, to_integer_vector);
    CONVERT(eps, to_real_scalar);
    CONVERT(bucket_size, to_integer_scalar);
    CONVERT(method, to_text_scalar);
    return spatially_balanced_hierarchical(prob, data, sizes, eps, bucket_size, method);
  });
}

std::uintptr_t guarded_unequal(SEXP r_prob, SEXP r_eps, SEXP r_method, SEXP r_max_iter) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT(eps, to_real_scalar);
    CONVERT(method, to_text_scalar);
    CONVERT(max_iter, to_integer_scalar);
    return unequal(prob, eps, method, max_iter);
  });
}

std::uintptr_t guarded_unequal_conditional_poisson(SEXP r_prob, SEXP r_sample_size, SEXP r_eps,
                                                   SEXP r_max_iter) {
  return guard([&]() -> HostResult<RObject> {
    CONVERT(prob, to_real_vector);
    CONVERT(sample_size, to_integer_scalar);
    CONVERT(eps, to_real_scalar);
    CONVERT(max_iter, to_integer_scalar);
    return unequal_conditional_poisson(prob, sample_size, eps, max_iter);
  });
}

}  // extern "C"
