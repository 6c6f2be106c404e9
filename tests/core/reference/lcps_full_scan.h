// The locally correlated Poisson selection as written: every undecided unit
// queried at every decision. VariantLocal keeps its units' radii between
// decisions instead, and must select the same units with the same draws.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/utils.h"

namespace reference {

// The undecided unit whose unit-weight neighbourhood has the smallest radius
// (ties at random, among the candidates in undecided-list order, or the
// smallest id of them); the surplus is spread as in VariantSpatial.
class LcpsFullScan : public ovisk_pikset::VariantSpatial {
 public:
  explicit LcpsFullScan(ovisk_pikset::MatrixView data,
                        ovisk_pikset::LocalTies ties = ovisk_pikset::LocalTies::Drawn);

  std::optional<std::size_t> select_unit(ovisk_pikset::Container& container);

 private:
  ovisk_pikset::LocalTies ties_;
  std::vector<std::size_t> candidates_;
};

static_assert(ovisk_pikset::CorrelatedPoissonVariant<LcpsFullScan>);

}  // namespace reference
