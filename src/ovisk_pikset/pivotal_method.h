// Pivotal methods: pairs of undecided units contest their combined
// probability until every unit is decided.
//
// The variants differ only in how a pair is chosen: the local methods (1, 1
// with search, 2) pair nearby units in the spreading data, the random method
// pairs two random units, the sequential method walks the ids in order. Each
// returns the selected unit ids sorted ascending.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/utils.h"

namespace ovisk_pikset {

using Sample = std::vector<std::size_t>;

// One contest between id1 and id2 with one uniform: afterwards at least one of
// them is decided, the other carries what is left of their sum.
void pivotal_step(Container& container, std::size_t id1, std::size_t id2);

// The spreading data every local design needs: present (IsNone otherwise) and
// one row per unit (InvalidSize(rows, N) otherwise).
ovisk_utils::Status<SamplingError> check_spreading_data(const SampleOptions& options);

// Local pivotal method 1: a random unit and one of its nearest neighbours that
// has it among its own nearest neighbours.
ovisk_utils::Result<Sample, SamplingError> lpm_1(ovisk_utils::RandomSource& random,
                                                 const SampleOptions& options);
// Local pivotal method 1 with search: mutual nearest neighbours found by
// walking from neighbour to neighbour.
ovisk_utils::Result<Sample, SamplingError> lpm_1s(ovisk_utils::RandomSource& random,
                                                  const SampleOptions& options);
// Local pivotal method 2: a random unit and one of its nearest neighbours.
ovisk_utils::Result<Sample, SamplingError> lpm_2(ovisk_utils::RandomSource& random,
                                                 const SampleOptions& options);
// Random pivotal method: two distinct random units.
ovisk_utils::Result<Sample, SamplingError> rpm(ovisk_utils::RandomSource& random,
                                               const SampleOptions& options);
// The same design run through the shared container, one contest at a time:
// the reference rpm() is compared with, drawing the same samples.
ovisk_utils::Result<Sample, SamplingError> rpm_reference(ovisk_utils::RandomSource& random,
                                                         const SampleOptions& options);
// Sequential pivotal method: a holder and the next undecided id.
ovisk_utils::Result<Sample, SamplingError> spm(ovisk_utils::RandomSource& random,
                                               const SampleOptions& options);

// A local pivotal method 2 sample split into nested groups of the given
// sizes, each itself drawn by local pivotal method 2 among the units not yet
// grouped. The sizes must add up to the (integer) sum of the probabilities;
// callers check that. A whole sample of another size (a wide eps decides
// units without a draw) gives InvalidSize (sample size, sum of the sizes)
// before any group is drawn, and a group of another size gives InvalidSize
// (group size, its size). Group i holds sizes[i] ids, sorted ascending.
ovisk_utils::Result<std::vector<Sample>, SamplingError> hierarchical_lpm_2(
    ovisk_utils::RandomSource& random, const SampleOptions& options,
    std::span<const std::size_t> sizes);

}  // namespace ovisk_pikset
