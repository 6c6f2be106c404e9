#include "ovisk_utils/fp_contract.h"

#include "random.h"

#include "progress.h"
#include "protect.h"

#include <algorithm>
#include <cstdio>

namespace marlune {

void check_user_interrupt() {
  auto asked = unwind_protect([] {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
  if (!asked.ok()) throw Interrupted{asked.error().token()};
}

void RRng::poll() {
  until_clock_ = clock_every;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ < poll_interval) return;
  last_poll_ = now;
  check_user_interrupt();
  if (progress_on()) report_progress_from_poll(now);
}

void InterruptPoll::tick() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ < RRng::poll_interval) return;
  last_poll_ = now;
  check_user_interrupt();
}

void RRng::report_progress_from_poll(std::chrono::steady_clock::time_point now) {
  const double fraction = fraction_decided();
  if (fraction <= reported_ || now - last_report_ < report_interval) return;
  last_report_ = now;
  reported_ = fraction;
  report_progress(fraction);
}

std::string out_of_memory_text(double bytes_needed, std::size_t units) {
  std::string text = "memory ran out";
  if (bytes_needed > 0.0 && units > 0) {
    char amount[64];
    if (bytes_needed >= 1e9) {
      std::snprintf(amount, sizeof amount, "%.1f GB", bytes_needed / 1e9);
    } else {
      std::snprintf(amount, sizeof amount, "%.0f MB", std::max(1.0, bytes_needed / 1e6));
    }
    text += ": the design needs about " + std::string(amount) + " for " +
            std::to_string(units) + " units";
  }
  return text;
}

HostResult<ovisk_utils::Unit> put_rng_state() {
  auto r = unwind_protect([] {
    PutRNGstate();
    return R_NilValue;
  });
  if (!r.ok()) return r.take_error();
  return ovisk_utils::Unit{};
}

// The generators of R's RNGkind() whose uniforms carry 30 bits, by their
// code in .Random.seed[1] modulo 100 (RNGkind()'s kinds in order from 0:
// Wichmann-Hill, Marsaglia-Multicarry, Super-Duper, Mersenne-Twister,
// Knuth-TAOCP, user-supplied, Knuth-TAOCP-2002, L'Ecuyer-CMRG).
constexpr int kKnuthTaocp = 4;
constexpr int kKnuthTaocp2002 = 6;

HostResult<int> get_rng_state() {
  // .Random.seed[1], read here too (a compact vector, .Random.seed <- 1:3,
  // is expanded on its first reading); R_NaInt when it is not an integer
  // vector or is empty.
  int code = R_NaInt;
  auto seed = unwind_protect([&code] {
    GetRNGstate();
    // Without a .Random.seed GetRNGstate has seeded the generator from the
    // clock; writing that state out now is what the call's PutRNGstate
    // would do anyway.
    const SEXP name = Rf_install(".Random.seed");
    SEXP s = Rf_findVarInFrame(R_GlobalEnv, name);
    if (s == R_UnboundValue) {
      PutRNGstate();
      s = Rf_findVarInFrame(R_GlobalEnv, name);
    }
    if (TYPEOF(s) == INTSXP && Rf_xlength(s) >= 1) code = INTEGER(s)[0];
    return s;
  });
  if (!seed.ok()) return seed.take_error();
  // A .Random.seed that R could not use has made it fall back to its
  // default generator, of 32 bits.
  if (code == R_NaInt || code < 0) return 32;
  const int kind = code % 100;
  return kind == kKnuthTaocp || kind == kKnuthTaocp2002 ? 30 : 32;
}

}  // namespace marlune
