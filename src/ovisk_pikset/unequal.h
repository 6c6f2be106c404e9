// Unequal-probability designs that need no auxiliary data: Poisson,
// conditional Poisson, Brewer's, Pareto and Sampford's designs.
//
// Every design reads the probabilities of the options unchanged and returns
// the sample as 0-based unit ids. The number and order of uniforms drawn is
// fixed per design, so a given uniform stream always yields the same sample.
#pragma once

#include <cstddef>
#include <vector>

#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"

namespace ovisk_pikset {

// Each unit independently, in id order: one uniform per unit strictly between
// 0 and 1, none for units at exactly 0 or 1. Ids ascending. With fixed
// uniforms in the options (one per unit, else InvalidSize), unit i is in when
// its own uniform is below p[i], and nothing is drawn.
ovisk_utils::Result<std::vector<std::size_t>, InputError> poisson(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

// Poisson samples drawn whole until one has exactly n units, at most
// options.max_iterations times. n must be below the population size and
// within the sizes an attempt can have, counting units within eps of 1 as in
// every attempt and units within eps of 0 as in none (InvalidRange, before
// any draw). Ids ascending; n = 0 draws nothing.
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> conditional_poisson(
    ovisk_utils::RandomSource& random, const SampleOptions& options, std::size_t n);

// The three fixed-size designs below take their sample size from the sum of
// the probabilities, which must lie within eps of an integer.

// Draw by draw without replacement; one uniform per draw, none for units
// already at 0 or 1. Ids ascending.
ovisk_utils::Result<std::vector<std::size_t>, InputError> brewer(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

// Order sampling by ranking values: one uniform per unit. The sample comes in
// increasing ranking value, not in id order. With fixed uniforms in the
// options (one per unit, else InvalidSize) unit i ranks by its own uniform and
// nothing is drawn: permanent random numbers.
ovisk_utils::Result<std::vector<std::size_t>, InputError> pareto(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

// Rejective: a Poisson sample of n - 1 units plus one unit drawn with
// probability proportional to p, retried (at most options.max_iterations
// times) until the drawn unit is new. Ids ascending.
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> sampford(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

}  // namespace ovisk_pikset
