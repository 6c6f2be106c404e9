// Correlated Poisson sampling: units are decided one at a time by a single
// uniform each, and the decided unit's surplus (its probability minus the
// outcome) moves onto undecided units, nearest or next first, so that nearby
// decisions are negatively correlated while every inclusion probability is
// kept.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "../../ovisk_utils/src/kd_tree/searcher.h"
#include "../../ovisk_utils/src/random.h"
#include "../../ovisk_utils/src/result.h"
#include "error.h"
#include "sample_options.h"
#include "utils.h"

namespace ovisk_pikset {

// The rule of a correlated Poisson design: which unit is decided next, and
// who receives its surplus. The rules are plain classes; the driver is a
// template over the rule type (as for the pivotal and the cube methods), so
// the calls are resolved at compile time.
//   select_unit(container): the next unit to decide, or none when no unit
//     is undecided.
//   update_neighbours(container, id, probability, surplus): spreads
//     `surplus` = probability - outcome of the just decided unit `id` over
//     undecided units; `probability` is its value before the decision.
template <class Variant>
concept CorrelatedPoissonVariant =
    requires(Variant& variant, Container& container, std::size_t id, double probability,
             double surplus) {
      { variant.select_unit(container) } -> std::same_as<std::optional<std::size_t>>;
      { variant.update_neighbours(container, id, probability, surplus) } -> std::same_as<void>;
    };

// A random undecided unit (or, with fixed uniforms, the smallest undecided
// id); the surplus goes to its nearest undecided units until their weights
// reach 1.
class VariantSpatial {
 public:
  VariantSpatial(MatrixView data, bool ordered);
  // For units renamed by the tree: the ordered selection still visits them
  // by their original ids, unit i being named new_of[i] (kept by reference).
  VariantSpatial(MatrixView data, bool ordered, std::span<const std::size_t> new_of);

  std::optional<std::size_t> select_unit(Container& container);
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus);

 protected:
  ovisk_utils::SearcherWeighted searcher_;

 private:
  bool ordered_;
  std::span<const std::size_t> new_of_;
  std::size_t position_ = 0;
  std::vector<double> point_;
};

// The undecided unit whose unit-weight neighbourhood has the smallest radius
// (ties at random); the surplus is spread as in VariantSpatial, whose
// update_neighbours it inherits (its own select_unit hides the spatial one).
class VariantLocal : public VariantSpatial {
 public:
  explicit VariantLocal(MatrixView data);

  std::optional<std::size_t> select_unit(Container& container);

 private:
  std::vector<std::size_t> candidates_;
};

// The smallest undecided id; the surplus goes to the following undecided ids
// until their weights reach 1.
class VariantSequential {
 public:
  std::optional<std::size_t> select_unit(Container& container);
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus);

 private:
  std::size_t position_ = 0;
};

static_assert(CorrelatedPoissonVariant<VariantSpatial>);
static_assert(CorrelatedPoissonVariant<VariantLocal>);
static_assert(CorrelatedPoissonVariant<VariantSequential>);

// Decides units as the variant selects them until none is undecided; uses the
// options' fixed uniforms instead of draws when they are present. Returns the
// sample sorted ascending. Defined for the three variants above.
template <CorrelatedPoissonVariant Variant>
std::vector<std::size_t> run_correlated_poisson(Container& container, Variant& variant);

// Spatially correlated Poisson sampling.
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> scps(
    ovisk_utils::RandomSource& random, const SampleOptions& options);
// Locally correlated Poisson sampling.
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> lcps(
    ovisk_utils::RandomSource& random, const SampleOptions& options);
// Sequential correlated Poisson sampling (no spreading data).
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> cps(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

}  // namespace ovisk_pikset
