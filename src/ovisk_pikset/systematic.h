// Systematic sampling: one uniform start and a step of one along the
// cumulated probabilities, in unit order or in a random visiting order.
#pragma once

#include <cstddef>
#include <vector>

#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"

namespace ovisk_pikset {

// Visits the units in id order; the sample comes in increasing id order.
// Draws exactly one uniform, even for an empty population.
ovisk_utils::Result<std::vector<std::size_t>, InputError> systematic(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

// Shuffles the visiting order first (no draws for one unit or none), then
// draws the start; the sample comes in the shuffled visiting order.
ovisk_utils::Result<std::vector<std::size_t>, InputError> systematic_random_order(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

}  // namespace ovisk_pikset
