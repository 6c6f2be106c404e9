// The set of all n units with 64-bit storage whatever n is: the form that
// populations of 2^32 - 1 units or more get, made here on small sets so that
// tests can check it.
#pragma once

#include <cstddef>

#include "ovisk_utils/indices.h"

namespace reference {

inline ovisk_utils::Indices wide_indices(std::size_t n) {
  ovisk_utils::Indices x(n);
  x.widen();
  return x;
}

}  // namespace reference
