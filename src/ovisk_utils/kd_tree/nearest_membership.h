// Whether one unit is among the nearest units of another, without listing
// them.
//
// The local pivotal methods 1 ask this of every candidate: is id1 among the
// nearest units of candidate j, as a Searcher with k = 1 lists them? Listing
// them costs as many steps as j has units tied at its smallest distance, which
// for thousands of units at one point made every pair cost millions of steps.
// The answer here is the same for every tree and every unit, bit for bit (the
// contract is in nearest_membership.cpp).
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "ovisk_utils/matrix.h"

namespace ovisk_utils {

class Node;
struct NodeLeaf;

class NearestMembership {
 public:
  explicit NearestMembership(MatrixView data);

  // Whether Searcher(data, 1).find_neighbours_of_id(tree, id) would list
  // `other`. Both units must be in the tree, and distinct.
  bool lists(const Node& tree, std::size_t id, std::size_t other);

  // Traversal protocol (used by Node::find_neighbours).
  std::span<const double> unit() const { return unit_; }
  void add_neighbours_from_node(const NodeLeaf& leaf);
  bool search_far(double diff2) const { return !done_ && (!listed_ || rho_ >= diff2); }

 private:
  std::vector<double> unit_;
  std::vector<double> other_row_;
  std::size_t nrow_;
  std::size_t id_ = 0;
  std::size_t other_ = 0;
  // The squared distance from id to other, as the leaf scan computes it.
  double target_ = 0.0;
  // What the k = 1 list would hold so far: whether it holds anything, the
  // distance of its units, and whether `other` is among them.
  bool listed_ = false;
  double rho_ = std::numeric_limits<double>::infinity();
  bool found_ = false;
  // A unit nearer than `other` was met: the answer is no, and the traversal
  // stops.
  bool done_ = false;
};

}  // namespace ovisk_utils
