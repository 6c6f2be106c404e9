// The mutable k-d tree over the rows of a data matrix.
//
// Built once by the sliding-midpoint rule; afterwards units only leave their
// leaves (or come back), the partition itself never changes. The same tie
// rule (left_inclusive) steers build, insertion, removal and search.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "../error.h"
#include "../matrix.h"
#include "split_methods.h"

namespace ovisk_utils {

class Node;

struct NodeBranch {
  std::unique_ptr<Node> l;
  std::unique_ptr<Node> r;
  std::size_t dim;
  double value;
  bool left_inclusive;
};

struct NodeLeaf {
  std::vector<std::size_t> units;
};

class Node {
 public:
  static Result<Node, NodeError> new_(const Matrix& data, std::size_t bucket_size,
                                      SplitMethod split_method, std::span<std::size_t> units);
  static Borders borders(const Matrix& data, std::span<const std::size_t> units);
  static Node create(const Matrix& data, std::size_t bucket_size, SplitMethod split_method,
                     std::span<std::size_t> units, Borders borders);

  // Walks to the leaf whose cell holds unit `id` and adds (insert) or removes
  // it there. True when the leaf changed.
  bool traverse_and_alter_unit(std::size_t id, bool insert);

  // Hands the units of every leaf the searcher cannot exclude to it, near
  // side first. Adds to the searcher's list; callers reset it.
  template <class S>
  void find_neighbours(S& searcher) const;

  const Matrix& data() const { return *data_; }
  bool is_leaf() const { return leaf_ != nullptr; }
  const NodeBranch* branch() const { return branch_.get(); }
  const NodeLeaf* leaf() const { return leaf_.get(); }

 private:
  Node(const Matrix& data, std::unique_ptr<NodeBranch> b) : branch_(std::move(b)), data_(&data) {}
  Node(const Matrix& data, std::unique_ptr<NodeLeaf> l) : leaf_(std::move(l)), data_(&data) {}

  std::unique_ptr<NodeBranch> branch_;
  std::unique_ptr<NodeLeaf> leaf_;
  const Matrix* data_;
};

template <class S>
void Node::find_neighbours(S& searcher) const {
  if (leaf_) {
    searcher.add_neighbours_from_node(leaf_->units, *data_);
    return;
  }
  const NodeBranch& b = *branch_;
  const double diff = searcher.unit()[b.dim] - b.value;
  const bool go_left = diff < 0.0 || (diff == 0.0 && b.left_inclusive);
  const Node& near = go_left ? *b.l : *b.r;
  const Node& far = go_left ? *b.r : *b.l;
  near.find_neighbours(searcher);
  if (searcher.search_far(diff * diff)) far.find_neighbours(searcher);
}

}  // namespace ovisk_utils
