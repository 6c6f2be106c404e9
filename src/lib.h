// The typed entries of the registered routines, declared from the routine
// table (routines.h): marlune::<fn> takes the arguments of its row, in order,
// each as the type of its kind, and gives the routine's R result or its
// failure.
#pragma once

#include <cstdint>
#include <string_view>

#include "host_error.h"
#include "routines.h"

namespace marlune {

#define MARLUNE_ENTRY_TYPE_RV RealVector
#define MARLUNE_ENTRY_TYPE_IV IntegerVector
#define MARLUNE_ENTRY_TYPE_RS double
#define MARLUNE_ENTRY_TYPE_IS std::int32_t
#define MARLUNE_ENTRY_TYPE_TS std::string_view
#define MARLUNE_ENTRY_TYPE_DATA DataArg
#define MARLUNE_ENTRY_TYPE_FN SEXP
#define MARLUNE_ENTRY_PARAM(name, kind) MARLUNE_ENTRY_TYPE_##kind name
#define MARLUNE_DECLARE_ENTRY(fn, ...) \
  HostResult<RObject> fn(MARLUNE_EACH(MARLUNE_ENTRY_PARAM, MARLUNE_COMMA, __VA_ARGS__));

MARLUNE_ROUTINES(MARLUNE_DECLARE_ENTRY)

#undef MARLUNE_DECLARE_ENTRY
#undef MARLUNE_ENTRY_PARAM
#undef MARLUNE_ENTRY_TYPE_FN
#undef MARLUNE_ENTRY_TYPE_DATA
#undef MARLUNE_ENTRY_TYPE_TS
#undef MARLUNE_ENTRY_TYPE_IS
#undef MARLUNE_ENTRY_TYPE_RS
#undef MARLUNE_ENTRY_TYPE_IV
#undef MARLUNE_ENTRY_TYPE_RV

}  // namespace marlune
