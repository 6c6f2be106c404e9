// R's uniform generator as the designs' random source, and the bracket of
// R's random-number state around a sampling call.
#pragma once

#include <chrono>
#include <cstdint>

#include "host_error.h"
#include "ovisk_utils/src/random.h"

namespace marlune {

// Thrown by RRng when R raised a condition while it was asked for a pending
// interrupt: the user's interrupt, or an error such as a time limit set by
// setTimeLimit(). It unwinds the core like any C++ exception and carries R's
// own jump in an unwind token; the guarded layer catches it and resumes that
// jump only after every C++ object of the call is gone, so an interrupt stays
// an interrupt and an error stays an error that tryCatch(error = ) catches.
struct Interrupted {
  SEXP token;
};

class RRng : public ovisk_utils::RandomSource {
 public:
  // Every `clock_every` draws and at every step of a long loop without draws
  // the clock is read; at most every `poll_interval` R is asked whether the
  // user has interrupted (R_CheckUserInterrupt, which also checks the time
  // limits). Asking draws nothing, so the stream of uniforms is the same with
  // or without it.
  double uniform() override {
    if (--until_clock_ == 0) poll();
    return unif_rand();
  }
  void tick() override { poll(); }

  static constexpr std::uint32_t clock_every = 64;
  static constexpr std::chrono::milliseconds poll_interval{50};

 private:
  void poll();

  std::uint32_t until_clock_ = clock_every;
  std::chrono::steady_clock::time_point last_poll_ = std::chrono::steady_clock::now();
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
