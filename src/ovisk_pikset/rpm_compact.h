// The random pivotal method's compact run and the contest it shares with
// pivotal_step.
//
// Contract: rpm_compact(random, probabilities, eps) returns exactly the
// sample of the random pivotal method run through the shared container
// (rpm_reference: RandomPairs and pivotal_step), from the same uniforms in
// the same order, one for one: the same undecided-list order with its
// swap-remove, the same two integer draws and one uniform per contest, the
// same last-unit rule. Proved by RandomPivotal.CompactLoopMatchesTheReference
// and the pinned samples of GoldenSamples.RandomPivotalMethod and
// tests/testthat/test-golden-samples.R.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_utils/random.h"

namespace ovisk_pikset {

// The probabilities of the pair (p1, p2) after their contest with the uniform
// u: at least one of them is 0 or 1.
inline std::pair<double, double> contest(double u, double p1, double p2) {
  const double s = p1 + p2;
  if (s > 1.0) {
    // One of the two reaches 1, the other keeps the excess.
    if (1.0 - p2 > u * (2.0 - s)) return {1.0, s - 1.0};
    return {s - 1.0, 1.0};
  }
  // One of the two falls to 0, the other takes the whole sum.
  if (p2 > u * s) return {0.0, s};
  return {s, 0.0};
}

// The random pivotal method on its own list of units and probabilities
// (no container, no spreading data); eps has been checked. The selected
// ids, sorted ascending.
std::vector<std::size_t> rpm_compact(ovisk_utils::RandomSource& random,
                                     std::span<const double> probabilities, double eps);

}  // namespace ovisk_pikset
