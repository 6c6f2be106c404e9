// NearestMembership::lists(tree, id, other) must equal, for every tree, unit
// and coordinates (ties, NaN and infinities included), whether the list of
// Searcher(data, 1).find_neighbours_of_id(tree, id) holds `other`.
//
// That list holds the units met by the traversal at the smallest distance
// met, and the traversal's pruning depends only on that distance. So the
// check replays the same traversal keeping only the distance, whether
// anything is listed and whether `other` is among the listed units, and it
// stops as soon as a unit nearer than `other` is met: the list's distance
// only shrinks, so `other` can no longer end in it. Two answers need no
// traversal:
// - a NaN distance from id to `other` is never listed;
// - at distance 0 `other` is always listed: no distance is smaller, and every
//   cutting plane between the two lies within their difference along its
//   dimension, so every cell on the way to `other`'s leaf is at distance 0
//   and searched (the test is ">=").
// The distance from id to `other` is summed as the leaf scan sums it, in
// column order, from the same coordinates (the leaves copy the data's rows).
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/kd_tree/nearest_membership.h"

#include <cmath>

#include "ovisk_utils/result.h"
#include "ovisk_utils/kd_tree/node.h"

namespace ovisk_utils {

NearestMembership::NearestMembership(MatrixView data)
    : unit_(data.ncol()), other_row_(data.ncol()), nrow_(data.nrow()) {}

bool NearestMembership::lists(const Node& tree, std::size_t id, std::size_t other) {
  OVISK_ASSERT(tree.data().ncol() == unit_.size() && tree.data().nrow() == nrow_);
  OVISK_ASSERT(id != other);
  tree.row_into(id, unit_);
  tree.row_into(other, other_row_);
  double sum = 0.0;
  for (std::size_t c = 0; c < unit_.size(); ++c) {
    const double d = other_row_[c] - unit_[c];
    sum += d * d;
  }
  if (std::isnan(sum)) return false;
  if (sum == 0.0) return true;
  id_ = id;
  other_ = other;
  target_ = sum;
  listed_ = false;
  rho_ = std::numeric_limits<double>::infinity();
  found_ = false;
  done_ = false;
  tree.find_neighbours(*this);
  return found_ && !done_;
}

// The k = 1 leaf scan of Searcher, keeping the distance instead of the list.
void NearestMembership::add_neighbours_from_node(const NodeLeaf& leaf) {
  if (done_) return;
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == id_) continue;
    const double d = leaf.distance(k, unit_);
    if (rho_ > d) {
      listed_ = true;
      rho_ = d;
      found_ = u == other_;
      if (rho_ < target_) {
        done_ = true;
        return;
      }
    } else if (d == rho_) {
      listed_ = true;
      if (u == other_) found_ = true;
    }
  }
}

}  // namespace ovisk_utils
