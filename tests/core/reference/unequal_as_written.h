// Conditional Poisson, Sampford's and Brewer's designs as written: every
// Poisson draw one Bernoulli draw of the source, every Brewer weight
// normalised before the walk. The library draws in blocks and normalises
// only the weights its walk reaches, and must return the same samples from
// the same uniforms.
#pragma once

#include <cstddef>
#include <vector>

#include "ovisk_pikset/unequal.h"

namespace reference {

ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError>
conditional_poisson_as_written(ovisk_utils::RandomSource& random,
                               const ovisk_pikset::SampleOptions& options, std::size_t n);
ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> sampford_as_written(
    ovisk_utils::RandomSource& random, const ovisk_pikset::SampleOptions& options);
ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::InputError> brewer_as_written(
    ovisk_utils::RandomSource& random, const ovisk_pikset::SampleOptions& options);

}  // namespace reference
