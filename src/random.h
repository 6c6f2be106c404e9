// R's uniform generator as the designs' random source, and the bracket of
// R's random-number state around a sampling call.
#pragma once

#include "host_error.h"
#include "ovisk_utils/src/random.h"

namespace marlune {

class RRng : public ovisk_utils::RandomSource {
 public:
  double uniform() override { return unif_rand(); }
};

HostResult<ovisk_utils::Unit> get_rng_state();
HostResult<ovisk_utils::Unit> put_rng_state();

// Reads R's random-number state, runs `body` with the random source, and
// writes the state back on every way out, after the result or the message
// has been built.
template <class F>
HostResult<RObject> with_rng(F&& body) {
  auto got = get_rng_state();
  if (!got.ok()) return got.take_error();
  RRng rng;
  auto put_back = [] { return put_rng_state(); };
  HostResult<RObject> out = [&]() -> HostResult<RObject> {
    try {
      return body(rng);
    } catch (...) {
      (void)put_back();
      throw;
    }
  }();
  auto put = put_back();
  if (!put.ok()) return put.take_error();
  return out;
}

}  // namespace marlune
