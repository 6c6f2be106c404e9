// Exact joint (second-order) inclusion probabilities of the designs whose
// draw rule gives them in closed form: Poisson, conditional Poisson,
// Sampford's and systematic sampling in unit order, as the designs of
// unequal.h and systematic.h draw them from the probabilities p.
//
// Each returns the m x m matrix of the units `units` (0-based ids, distinct),
// column by column in the order of `units`: element (a, b) is the chance that
// units[a] and units[b] are both in the sample, the diagonal their inclusion
// probabilities. Nothing is random; the probabilities are read unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ovisk_utils/error.h"
#include "ovisk_utils/result.h"

namespace ovisk_pikset::joint_inclusion {

using ovisk_utils::InputError;

// The units must be ids below p.size() (else InvalidRangeUsize (id, 0, N - 1))
// and distinct (else NotUnique); p must be probabilities.
ovisk_utils::Status<InputError> check_units(std::span<const double> p,
                                            std::span<const std::size_t> units);

// p_i p_j, and p_i on the diagonal.
ovisk_utils::Result<std::vector<double>, InputError> poisson(
    std::span<const double> p, std::span<const std::size_t> units);

// Poisson samples of p kept when they have n units: pi_ij = p_i p_j
// P(n - 2 of the others) / P(n), from the distributions of the number of
// units of Poisson samples of the other units. n is checked as the design
// checks it: below N, and between the number of units at 1 and the number of
// units above 0. Empty when no sample of n units has a probability that a
// double holds.
ovisk_utils::Result<std::optional<std::vector<double>>, InputError> conditional_poisson(
    std::span<const double> p, std::span<const std::size_t> units, std::size_t n);

// Sampford's design of n units: a sample s has a probability proportional to
// P(Poisson sample = s) times the sum over s of (1 - p_k). n is the design's
// size (the sum of p, rounded), checked as for conditional_poisson. Empty
// when the design accepts no sample (as many units at 1 as n).
ovisk_utils::Result<std::optional<std::vector<double>>, InputError> sampford(
    std::span<const double> p, std::span<const std::size_t> units, std::size_t n);

// Systematic sampling in unit order from a start uniform on [0, 1): the
// length of the starts that hit both units, from the cumulated sums of p
// added one by one in unit order, as the design adds them.
ovisk_utils::Result<std::vector<double>, InputError> systematic(
    std::span<const double> p, std::span<const std::size_t> units);

}  // namespace ovisk_pikset::joint_inclusion
