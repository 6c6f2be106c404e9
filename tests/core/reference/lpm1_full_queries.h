// The local pivotal methods 1 and 1 with search as written: every candidate's
// nearest neighbours are listed and searched for id1. The library asks the
// tree only whether id1 is among them (NearestMembership), and must choose
// the same pairs with the same draws.
#pragma once

#include "ovisk_pikset/pivotal_method.h"

namespace reference {

ovisk_utils::Result<ovisk_pikset::Sample, ovisk_pikset::SamplingError> lpm_1_full_queries(
    ovisk_utils::RandomSource& random, const ovisk_pikset::SampleOptions& options);
ovisk_utils::Result<ovisk_pikset::Sample, ovisk_pikset::SamplingError> lpm_1s_full_queries(
    ovisk_utils::RandomSource& random, const ovisk_pikset::SampleOptions& options);

}  // namespace reference
