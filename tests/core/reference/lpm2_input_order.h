// The local pivotal method 2 run under the input ids, as it was before the
// library renamed its units in leaf order: the library must choose the same
// pairs with the same draws and return the same sample.
#pragma once

#include "ovisk_pikset/pivotal_method.h"

namespace reference {

ovisk_utils::Result<ovisk_pikset::Sample, ovisk_pikset::SamplingError> lpm_2_input_order(
    ovisk_utils::RandomSource& random, const ovisk_pikset::SampleOptions& options);

}  // namespace reference
