/*
 * Picks the next unit by querying every undecided unit's neighbourhood afresh, gathering in
 * candidates_ those tied at the smallest radius, and settling the tie by id or by a draw.
 */
#include "ovisk_utils/fp_contract.h"

#include "reference/lcps_full_scan.h"

#include <algorithm>
#include <limits>

namespace reference {

LcpsFullScan::LcpsFullScan(ovisk_pikset::MatrixView data, ovisk_pikset::LocalTies ties)
    : VariantSpatial(data, false), ties_(ties) {
  candidates_.reserve(ovisk_pikset::kCandidateRoom);
}

std::optional<std::size_t> LcpsFullScan::select_unit(ovisk_pikset::Container& c) {
  const auto& undecided = c.indices();
  const std::size_t h = undecided.len();
  if (h == 0) return std::nullopt;
  if (h == 1) return undecided[0];
  const bool by_id = ties_ == ovisk_pikset::LocalTies::SmallestId;
  // Two units are each other's only neighbour, at one distance, so they tie without a query.
  if (h == 2) return by_id ? std::min(undecided[0], undecided[1]) : undecided[c.draw_below(2)];
  double smallest = std::numeric_limits<double>::max();
  candidates_.clear();
  for (const std::size_t v : undecided.list()) {
    c.tick();
    searcher_.find_neighbours_of_id(*c.tree(), c.probabilities().prob, v, c.probability(v));
    const auto neighbours = searcher_.neighbours();
    // Every other undecided unit is in the tree; only coordinates that are
    // not numbers leave a unit without neighbours (or without a radius).
    if (neighbours.empty()) continue;
    const double radius = searcher_.distance_at(neighbours.size() - 1);
    // Radii 3, 2, 2 for units 7, 5, 1 leave {7}, {5}, then {5, 1}: by id, unit 1 is chosen.
    if (radius < smallest) {
      candidates_.clear();
      candidates_.push_back(v);
      smallest = radius;
    } else if (radius == smallest) {
      candidates_.push_back(v);
    }
  }
  if (by_id) {
    const auto list = undecided.list();
    if (candidates_.empty()) return *std::min_element(list.begin(), list.end());
    return *std::min_element(candidates_.begin(), candidates_.end());
  }
  // Also reached when every radius was NaN, which fails both comparisons above; the draw is then
  // over the whole list.
  if (candidates_.empty()) return undecided[c.draw_below(undecided.len())];
  return candidates_[c.draw_below(candidates_.size())];
}

}  // namespace reference
