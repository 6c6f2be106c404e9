// R's uniform generator as the designs' random source, and the bracket of
// R's random-number state around a sampling call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "host_error.h"
#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"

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

// Asks R whether the user has interrupted (R_CheckUserInterrupt, which also
// checks the time limits) under R's unwind protection; throws Interrupted
// when R raised a condition there.
void check_user_interrupt();

// The poll of the routines that draw nothing (the estimators): at a tick,
// at most every RRng::poll_interval, it asks R for a pending interrupt as a
// design's random source does. Nothing else happens at a tick.
class InterruptPoll : public ovisk_utils::Ticker {
 public:
  void tick() override;

 private:
  std::chrono::steady_clock::time_point last_poll_ = std::chrono::steady_clock::now();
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
  // The loop of uniform() in one call, without a call through the interface
  // per number, and the clock read once per `bulk_clock_every` draws (a
  // block of them takes a few microseconds).
  void uniforms(std::span<double> out) override {
    for (std::size_t from = 0; from < out.size(); from += bulk_clock_every) {
      const std::size_t to = std::min(out.size(), from + bulk_clock_every);
      for (std::size_t k = from; k < to; ++k) out[k] = unif_rand();
      poll();
    }
  }
  void tick() override { poll(); }

  static constexpr std::uint32_t clock_every = 64;
  static constexpr std::size_t bulk_clock_every = 1024;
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

// The random source of a run whose uniforms are all fixed (permanent random
// numbers): a draw would be a design asking for a uniform it was given, an
// invariant failure. Long runs still poll for the user's interrupt and
// report their progress, which draws nothing.
class NoDraws : public RRng {
 public:
  double uniform() override { ovisk_utils::panic("no draw with fixed uniforms"); }
  // RRng gives a run of uniforms from R's generator directly: not here.
  void uniforms(std::span<double> out) override {
    if (!out.empty()) ovisk_utils::panic("no draw with fixed uniforms");
  }
};

// Reads R's random-number state (GetRNGstate) and gives the random bits of
// one uniform of R's current generator: 30 for Knuth-TAOCP and
// Knuth-TAOCP-2002, whose uniforms lie on the lattice k 2^-30, 32 for every
// other one. The kind is the one .Random.seed records (written out first
// when R has none yet): learning it draws nothing and reseeds nothing.
HostResult<int> get_rng_state();
HostResult<ovisk_utils::Unit> put_rng_state();

// The message for a design that ran out of memory; `bytes_needed` is the
// entry's estimate of what the design needs (0: none), `units` the
// population's size.
std::string out_of_memory_text(double bytes_needed, std::size_t units);

// Reads R's random-number state, runs `body` with the random source (of as
// many bits per uniform as R's generator gives), and writes the state back
// on every way out, after the result or the message has been built. An
// allocation that fails inside the design ends it with an error that says
// so, with the entry's estimate `bytes_needed` of what the design needs for
// its `units` units; every object of the design is gone by then, so the
// next call starts afresh.
template <class F>
HostResult<RObject> with_rng(F&& body, double bytes_needed = 0.0, std::size_t units = 0) {
  auto got = get_rng_state();
  if (!got.ok()) return got.take_error();
  RRng rng;
  rng.set_bits_per_uniform(got.value());
  auto put_back = [] { return put_rng_state(); };
  HostResult<RObject> out = [&]() -> HostResult<RObject> {
    try {
      try {
        return body(rng);
      } catch (const std::bad_alloc&) {
        return err(HostError::message(Condition::Memory, out_of_memory_text(bytes_needed, units)));
      }
    } catch (...) {
      (void)put_back();
      throw;
    }
  }();
  auto put = put_back();
  if (!put.ok()) return put.take_error();
  return out;
}

// Runs `body` with a NoDraws source. R's random-number state is neither
// read nor written, so a .Random.seed stays as it was and one that is
// absent stays absent. An allocation that fails inside the design ends it
// with the message of with_rng.
template <class F>
HostResult<RObject> with_fixed_uniforms(F&& body, double bytes_needed = 0.0,
                                        std::size_t units = 0) {
  NoDraws none;
  try {
    return body(none);
  } catch (const std::bad_alloc&) {
    return err(HostError::message(Condition::Memory, out_of_memory_text(bytes_needed, units)));
  }
}

}  // namespace marlune
