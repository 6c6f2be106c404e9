/*
 * Builds a k-d tree over matrix rows and lets units leave or rejoin its leaves without moving any
 * cut. The static builder checks its input, computes the bounding cell and recurses, reordering
 * the caller's id slice in place and putting nodes in an arena owned by the root's store. Each
 * leaf also holds its units' coordinates row by row, so every change to a leaf's unit list must
 * keep both arrays in step.
 */
#include "node.h"

#include <algorithm>
#include <new>
#include <limits>
#include <utility>

#include "../result.h"

namespace ovisk_utils {

Result<Node, NodeError> Node::new_(MatrixView data, std::size_t bucket_size,
                                   SplitMethod split_method, std::span<std::size_t> units) {
  if (bucket_size == 0) return err(NodeError::invalid_bucket_size());
  OVISK_ASSERT(split_method != nullptr);
  for (std::size_t id : units)
    if (id >= data.nrow()) return err(NodeError::ghost_index(id));
  Borders cell = borders(data, units);
  // About two nodes per leaf; the arena grows beyond this guess if needed.
  const std::size_t nodes = 2 * (units.size() / bucket_size + 1);
  // The store lives on the heap so the view that nodes refer to keeps its address when the root is
  // moved. With 100 units and buckets of 10, the guess is 2 * (10 + 1) = 22 nodes.
  auto store =
      std::make_unique<NodeStore>(data, nodes * (sizeof(NodeBranch) + alignof(NodeBranch)));
  Node root = create(store->arena, store->data, bucket_size, split_method, units, std::move(cell));
  root.store_ = std::move(store);
  return root;
}

Borders Node::borders(MatrixView data, std::span<const std::size_t> units) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // Inverted start: with no units, or only NaN in a column, low stays above high and
  // midpoint_slide finds no positive spread to cut.
  Borders b(data.ncol(), {kMax, -kMax});
  for (std::size_t j = 0; j < data.ncol(); ++j) {
    auto& [lo, hi] = b[j];
    for (std::size_t id : units) {
      const double x = data.get(id, j);
      // A NaN coordinate fails both tests and is skipped.
      if (x < lo) lo = x;
      // Not an else branch: the first value must set both ends, so a lone 3.0 gives {3.0, 3.0}.
      if (x > hi) hi = x;
    }
  }
  return b;
}

Node Node::create(NodeArena& arena, const MatrixView& data, std::size_t bucket_size,
                  SplitMethod split_method, std::span<std::size_t> units, Borders borders) {
  if (units.size() > bucket_size) {
    // The split method also reorders units, so the first n_left ids are the left child's.
    if (const auto split = split_method(borders, data, units)) {
      // The parent's place is taken before the children are built.
      void* place = arena.allocate(sizeof(NodeBranch), alignof(NodeBranch));
      OVISK_ASSERT(split->dimension < data.ncol());
      // Every split leaves both children non-empty, so the build terminates.
      OVISK_ASSERT(split->n_left > 0 && split->n_left < units.size());
      // Copied before either border changes: cell [0, 10] cut at 4 gives [0, 4] and [4, 10].
      Borders right = borders;
      borders[split->dimension].second = split->value;
      right[split->dimension].first = split->value;
      Node l = create(arena, data, bucket_size, split_method, units.first(split->n_left),
                      std::move(borders));
      Node r = create(arena, data, bucket_size, split_method, units.subspan(split->n_left),
                      std::move(right));
      return Node(data, new (place) NodeBranch{std::move(l), std::move(r), split->dimension,
                                               split->value, split->left_inclusive});
    }
  }
  // Few enough units, or nothing to cut: a leaf in the slice's current order.
  void* place = arena.allocate(sizeof(NodeLeaf), alignof(NodeLeaf));
  NodeLeaf* leaf = new (place) NodeLeaf{{units.begin(), units.end()}, {}, data.ncol()};
  // Position k owns coords[k * ncol, (k + 1) * ncol); with 3 columns, position 2 fills entries 6
  // to 8.
  leaf->coords.resize(units.size() * data.ncol());
  for (std::size_t k = 0; k < units.size(); ++k)
    data.row_into(units[k], std::span<double>(leaf->coords).subspan(k * data.ncol(), data.ncol()));
  return Node(data, leaf);
}

// Descends by the unit's own coordinates, so removal and reinsertion reach the same leaf. Returns
// false for inserting a listed id or removing an absent one.
bool Node::traverse_and_alter_unit(std::size_t id, bool insert) {
  OVISK_ASSERT(id < data_->nrow());
  Node* node = this;
  while (node->branch_) {
    NodeBranch& b = *node->branch_;
    node = b.goes_left(data_->at(id, b.dim)) ? &b.l : &b.r;
  }
  NodeLeaf& leaf = *node->leaf_;
  std::vector<std::size_t>& units = leaf.units;
  const std::size_t ncol = leaf.ncol;
  const auto it = std::find(units.begin(), units.end(), id);
  if (insert) {
    if (it != units.end()) return false;
    // Appending means order is not restored: [4, 7, 9] without 4 is [9, 7], and reinserting gives
    // [9, 7, 4].
    units.push_back(id);
    leaf.coords.resize(units.size() * ncol);
    data_->row_into(id, std::span<double>(leaf.coords).subspan((units.size() - 1) * ncol, ncol));
    return true;
  }
  if (it == units.end()) return false;
  // The last unit (and its coordinates) moves into the freed place.
  const std::size_t k = static_cast<std::size_t>(it - units.begin());
  const std::size_t last = units.size() - 1;
  *it = units.back();
  units.pop_back();
  std::copy_n(leaf.coords.begin() + last * ncol, ncol, leaf.coords.begin() + k * ncol);
  leaf.coords.resize(last * ncol);
  return true;
}

// Indexes new_of by old id: {2, 0, 1} turns leaf [0, 2] into [2, 1]. Leaf coordinates stay as they
// are, so row new_of[id] of the new data must equal old row id.
void Node::rename(MatrixView data, std::span<const std::size_t> new_of) {
  OVISK_ASSERT(data.nrow() == data_->nrow() && data.ncol() == data_->ncol());
  // Every node reads the root's view: changing it points the whole tree.
  OVISK_ASSERT(store_ != nullptr);
  store_->data = data;
  rename_units(new_of);
}

void Node::rename_units(std::span<const std::size_t> new_of) {
  if (leaf_) {
    for (std::size_t& id : leaf_->units) id = new_of[id];
    return;
  }
  branch_->l.rename_units(new_of);
  branch_->r.rename_units(new_of);
}

std::string Node::debug() const {
  if (leaf_) {
    std::string s = "Leaf([";
    for (std::size_t i = 0; i < leaf_->units.size(); ++i) {
      if (i > 0) s += ", ";
      s += std::to_string(leaf_->units[i]);
    }
    return s + "])";
  }
  return "Branch { dim: " + std::to_string(branch_->dim) + ", value: " +
         format_f64(branch_->value) + ", l: " + branch_->l.debug() +
         ", r: " + branch_->r.debug() + " }";
}

}  // namespace ovisk_utils
