#include "ovisk_utils/src/fp_contract.h"

#include "random.h"

#include "protect.h"

namespace marlune {

void RRng::poll() {
  until_clock_ = clock_every;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ < poll_interval) return;
  last_poll_ = now;
  auto asked = unwind_protect([] {
    R_CheckUserInterrupt();
    return R_NilValue;
  });
  if (!asked.ok()) throw Interrupted{asked.error().token()};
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
