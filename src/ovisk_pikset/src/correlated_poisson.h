// Correlated Poisson sampling: units are decided one at a time by a single
// uniform each, and the decided unit's surplus (its probability minus the
// outcome) moves onto undecided units, nearest or next first, so that nearby
// decisions are negatively correlated while every inclusion probability is
// kept.
#pragma once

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

// Which unit is decided next, and who receives its surplus.
class CorrelatedPoissonVariant {
 public:
  virtual ~CorrelatedPoissonVariant() = default;
  // The next unit to decide, or none when no unit is undecided.
  virtual std::optional<std::size_t> select_unit(Container& container) = 0;
  // Spreads `surplus` = probability - outcome of the just decided unit `id`
  // over undecided units; `probability` is its value before the decision.
  virtual void update_neighbours(Container& container, std::size_t id, double probability,
                                 double surplus) = 0;
};

// A random undecided unit (or, with fixed uniforms, the smallest undecided
// id); the surplus goes to its nearest undecided units until their weights
// reach 1.
class VariantSpatial : public CorrelatedPoissonVariant {
 public:
  VariantSpatial(MatrixView data, bool ordered);
  // For units renamed by the tree: the ordered selection still visits them
  // by their original ids, unit i being named new_of[i] (kept by reference).
  VariantSpatial(MatrixView data, bool ordered, std::span<const std::size_t> new_of);

  std::optional<std::size_t> select_unit(Container& container) override;
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus) override;

 protected:
  ovisk_utils::SearcherWeighted searcher_;

 private:
  bool ordered_;
  std::span<const std::size_t> new_of_;
  std::size_t position_ = 0;
  std::vector<double> point_;
};

// The undecided unit whose unit-weight neighbourhood has the smallest radius
// (ties at random); the surplus is spread as in VariantSpatial.
class VariantLocal : public VariantSpatial {
 public:
  explicit VariantLocal(MatrixView data);

  std::optional<std::size_t> select_unit(Container& container) override;

 private:
  std::vector<std::size_t> candidates_;
};

// The smallest undecided id; the surplus goes to the following undecided ids
// until their weights reach 1.
class VariantSequential : public CorrelatedPoissonVariant {
 public:
  std::optional<std::size_t> select_unit(Container& container) override;
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus) override;

 private:
  std::size_t position_ = 0;
};

// Decides units as the variant selects them until none is undecided; uses the
// options' fixed uniforms instead of draws when they are present. Returns the
// sample sorted ascending.
std::vector<std::size_t> run_correlated_poisson(Container& container,
                                                CorrelatedPoissonVariant& variant);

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
