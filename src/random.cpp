#include "random.h"

#include "protect.h"

namespace marlune {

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
