// The guarded layer: converts each routine's arguments in order, calls its
// typed entry, contains internal failures, and encodes the outcome as a
// tagged word for handle_result. No R error is raised from here.
#include "ovisk_utils/fp_contract.h"

#include <cstdint>
#include <exception>
#include <string>

#include "convert.h"
#include "lib.h"
#include "progress.h"
#include "protect.h"
#include "random.h"
#include "routines.h"

namespace marlune {

namespace {

// The diagnostic of an internal invariant failure, written as one text.
void report_internal_failure(const std::string& description) {
  // The spelling is kept: users' scripts match this text.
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
  auto cond = make_condition(e);
  if (!cond.ok()) return tagged_error(cond.error().token());
  return tagged_error(*cond);
}

// Runs one routine: `body` converts the arguments and calls the typed entry.
// Internal failures end in the message "panic happened" after the diagnostic.
// A condition R raised during a long design (a user interrupt, a time limit)
// goes on as R's own jump, resumed by handle_result.
template <class F>
std::uintptr_t guard(F&& body) {
  reset_unwind_tokens();
  HostResult<SEXP> outcome = [&]() -> HostResult<SEXP> {
    try {
      HostResult<RObject> r = body();
      if (!r.ok()) return r.take_error();
      return r->release();
    } catch (const Interrupted& i) {
      return err(HostError::unwound(i.token));
    } catch (const ProgressUnwound& u) {
      return err(HostError::unwound(u.token));
    } catch (const ovisk_utils::Panic& p) {
      report_internal_failure(p.message());
    } catch (const std::bad_alloc&) {
      return err(HostError::message(Condition::Memory, "memory ran out"));
    } catch (const std::exception& e) {
      report_internal_failure(e.what());
    } catch (...) {
      report_internal_failure("unknown internal failure");
    }
    return err(HostError::message(Condition::Internal, "panic happened"));
  }();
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

// The conversion of each kind of argument in routines.h (DATA is CONVERT_DATA).
#define CONVERT_RV(name) CONVERT(name, to_real_vector)
#define CONVERT_IV(name) CONVERT(name, to_integer_vector)
#define CONVERT_RS(name) CONVERT(name, to_real_scalar)
#define CONVERT_IS(name) CONVERT(name, to_integer_scalar)
#define CONVERT_TS(name) CONVERT(name, to_text_scalar)
#define CONVERT_FN(name) CONVERT(name, to_function)
#define CONVERT_ARG(name, kind) CONVERT_##kind(name);
#define CONVERTED(name, kind) name

// guarded_<fn> for each row of routines.h: converts the arguments from the
// first to the last, stopping at the first failure, then calls the typed
// entry marlune::<fn> with the converted values.
#define DEFINE_GUARDED(fn, ...)                                               \
  std::uintptr_t guarded_##fn(MARLUNE_R_PARAMS(__VA_ARGS__)) {                \
    return guard([&]() -> HostResult<RObject> {                               \
      MARLUNE_EACH(CONVERT_ARG, MARLUNE_NOTHING, __VA_ARGS__)                 \
      return marlune::fn(MARLUNE_EACH(CONVERTED, MARLUNE_COMMA, __VA_ARGS__)); \
    });                                                                       \
  }

extern "C" {

MARLUNE_ROUTINES(DEFINE_GUARDED)

}  // extern "C"
