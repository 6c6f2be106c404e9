// Checks and result helpers shared by the typed entries of the sampling
// routines.
#pragma once

#include <cstddef>
#include <vector>

#include "host_error.h"
#include "ovisk_utils/matrix.h"
#include "utils.h"

namespace marlune {

// Probabilities first, then eps; both before any draw.
HostResult<ovisk_utils::Unit> check_probabilities(RealVector prob, double eps);

// A design's sample, or its error as the routine's message.
template <class E>
HostResult<RObject> sample_result(const ovisk_utils::Result<std::vector<std::size_t>, E>& r) {
  if (!r.ok()) return err(HostError(r.error()));
  return return_sample(*r);
}

// Permanent random numbers: one per unit of `prob`, each strictly between 0
// and 1 (a negated range test, so that NaN is refused too).
HostResult<ovisk_utils::Unit> check_permanent_numbers(RealVector prob, RealVector prn);

// Non-finite coordinates cannot be ordered by distance: refuse them for every
// unit that a design may place in its tree: the units still undecided when it
// starts and, when `with_selected`, also those selected from the start (the
// hierarchical design puts its whole sample back into the tree). A row count
// that differs from the number of probabilities is reported by the design.
HostResult<ovisk_utils::Unit> check_finite_coordinates(RealVector prob,
                                                       ovisk_utils::MatrixView data,
                                                       double eps, bool with_selected);

// Row `row` of the spreading data `data`: an error naming its first value
// that is not finite (argument r_data, the row's unit), or nothing.
HostResult<ovisk_utils::Unit> check_finite_row(ovisk_utils::MatrixView data, std::size_t row);

}  // namespace marlune
