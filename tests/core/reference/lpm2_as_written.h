// The local pivotal method 2 as written: each pair's draws made when the
// pair is chosen. The library draws the next pair's first unit as soon as a
// contest is settled, and must choose the same pairs with the same draws and
// return the same sample.
#pragma once

#include "ovisk_pikset/pivotal_method.h"

namespace reference {

ovisk_utils::Result<ovisk_pikset::Sample, ovisk_pikset::SamplingError> lpm_2_as_written(
    ovisk_utils::RandomSource& random, const ovisk_pikset::SampleOptions& options);

}  // namespace reference
