#include "random.h"

#include "progress.h"
#include "protect.h"

extern "C" int marlune_interrupt_pending(void);

namespace marlune {

void RRng::poll() {
  until_clock_ = clock_every;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ < poll_interval) return;
  last_poll_ = now;
  if (marlune_interrupt_pending()) throw Interrupted{};
  if (progress_on()) report_progress_from_poll(now);
}

void RRng::report_progress_from_poll(std::chrono::steady_clock::time_point now) {
  const double fraction = fraction_decided();
  if (fraction <= reported_ || now - last_report_ < report_interval) return;
  last_report_ = now;
  reported_ = fraction;
  report_progress(fraction);
}

HostResult<ovisk_utils::Unit> get_rng_state() {
  auto r = unwind_protect([] {
    GetRNGstate();
    return R_NilValue;
  });
  if (!r.ok()) return r.take_error();
  return ovisk_utils::Unit{};
}

HostResult<ovisk_utils::Unit> put_rng_state() {
  auto r = unwind_protect([] {
    PutRNGstate();
    return R_NilValue;
  });
  if (!r.ok()) return r.take_error();
  return ovisk_utils::Unit{};
}

}  // namespace marlune
