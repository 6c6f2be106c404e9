// Stratified balanced sampling with a joint landing.
//
// The stratified cube method lands each stratum alone, so the overall
// balance and, when stratum sums are not whole, the total sample size are
// left to chance. This form lands the units that the flights leave all
// together instead:
//
// 1. a flight inside each stratum alone, on the balancing variables and the
//    stratum size, strata in the order of their codes (as the stratified
//    cube method flies them, plain or local);
// 2. a joint flight over the units left, on the balancing variables and one
//    size constraint per group. A group is a stratum with two or more units
//    left, or the pool of the single units left of their strata (each
//    stratum with a fractional sum ends with one such unit), whose constraint
//    keeps the total size. Each step takes its candidates from a few groups
//    only (the pool first, then strata in code order), as many as give
//    q + 1 free directions, so it reduces a matrix of at most
//    (2q + 1) x (2q + 2) whatever the number of strata. It runs while the
//    groups offer q + 1 directions and more than `kLandingUnits` units are
//    left, so it leaves at most max(kLandingUnits, 2q + 1) units;
// 3. the landing of those units:
//    - at most `kEnumerationLimit` units: the optimal landing. Among the
//      samples of the remaining units whose total size and stratum sizes are
//      the floor or the ceiling of their sums, the sampling design of least
//      expected cost that keeps the units' probabilities is found by linear
//      programming, and one uniform draws a sample from it. The cost of a
//      sample is the sum over the balancing variables of the squared
//      deviation of its Horvitz-Thompson estimate from the total, relative
//      to the total (to the sum of absolute values when the total is 0);
//    - more units, or a programme that finds no solution: suppression of
//      constraints. Each step moves all undecided units on the first n - 1
//      constraints of: the total size, the size of every stratum with two
//      or more units left (code order), the balancing variables in column
//      order; so the balancing variables give way from the last column on,
//      and the stratum and total sizes last. One draw decides the last unit.
//
// Random numbers: those of the flights inside the strata (in code order),
// one per joint flight step, then one for the optimal landing, or one per
// suppression step and one for the last unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ovisk_pikset/cube_method.h"

namespace ovisk_pikset {

// The joint flight leaves this many units to the optimal landing when the
// groups allow it (more units to choose from, better balance).
inline constexpr std::size_t kLandingUnits = 14;
// The most units left for the optimal landing (2^16 samples at most).
inline constexpr std::size_t kEnumerationLimit = 16;

ovisk_utils::Result<Sample, SamplingError> cube_stratified_joint(
    ovisk_utils::RandomSource& random, const SampleOptions& options,
    std::span<const std::int64_t> strata);
ovisk_utils::Result<Sample, SamplingError> local_cube_stratified_joint(
    ovisk_utils::RandomSource& random, const SampleOptions& options,
    std::span<const std::int64_t> strata);

// The design on `samples` (bit k set: unit k selected) of least expected
// cost whose inclusion probabilities are `prob`: minimise sum_s cost[s] w[s]
// subject to sum_s w[s] [k in s] = prob[k] for every k, sum_s w[s] = 1,
// w >= 0, by the simplex method of ovisk_utils/simplex.h, costs scaled to
// largest 1. Returns the weights, one per sample, or an empty vector when
// no design fits (within 1e-7) or the method does not end.
std::vector<double> optimal_design(std::span<const std::uint32_t> samples,
                                   std::span<const double> cost, std::span<const double> prob);

}  // namespace ovisk_pikset
