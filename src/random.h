// R's uniform generator as the designs' random source, and the bracket of
// R's random-number state around a sampling call.
#pragma once

#include <chrono>
#include <cstdint>

#include "host_error.h"
#include "ovisk_utils/src/random.h"

namespace marlune {

// Thrown by RRng when the user has interrupted R. It unwinds the core like
// any C++ exception; the guarded layer catches it and R's own interrupt is
// raised only after every C++ object of the call is gone.
struct Interrupted {};

class RRng : public ovisk_utils::RandomSource {
 public:
  // Every `clock_every` draws and at every step of a long loop without draws
  // the clock is read; at most every `poll_interval` R is asked whether the
  // user has interrupted. Asking draws nothing, so the stream of uniforms is
  // the same with or without it.
  double uniform() override {
    if (--until_clock_ == 0) poll();
    return unif_rand();
  }
  void tick() override { poll(); }

  static constexpr std::uint32_t clock_every = 64;
  static constexpr std::chrono::milliseconds poll_interval{50};
  // With a progress function set (progress.h), the poll also reports the
  // fraction of units decided, at most every `report_interval` and only
  // when it has grown.
  static constexpr std::chrono::milliseconds report_interval{200};

 private:
  void poll();
  void report_progress_from_poll(std::chrono::steady_clock::time_point now);

  std::uint32_t until_clock_ = clock_every;
  std::chrono::steady_clock::time_point last_poll_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_report_ = last_poll_;
  double reported_ = 0.0;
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
