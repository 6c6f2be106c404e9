// Neighbour searchers filled by Node::find_neighbours.
//
// Searcher keeps the k nearest units plus every unit tied with the k-th
// distance; SearcherWeighted keeps the nearest units until their weights
// reach 1, plus ties at the boundary distance. Distances are squared.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "../matrix.h"

namespace ovisk_utils {

class Node;

class Searcher {
 public:
  Searcher(const Matrix& data, std::size_t k);

  std::size_t k() const { return k_; }
  void set_k(std::size_t k) { k_ = k; }

  // Nearest units of unit `id`, which is never listed itself.
  void find_neighbours_of_id(const Node& tree, std::size_t id);
  // Nearest units of a point; nothing is excluded.
  void find_neighbours_of_point(const Node& tree, std::span<const double> point);

  std::span<const std::size_t> neighbours() const { return neighbours_; }
  double distance(std::size_t id) const { return distances_[id]; }

  // Traversal protocol (used by Node::find_neighbours).
  std::span<const double> unit() const { return unit_; }
  void add_neighbours_from_node(std::span<const std::size_t> units, const Matrix& data);
  bool search_far(double diff2) const;

 private:
  std::vector<double> unit_;
  std::vector<std::size_t> neighbours_;
  std::vector<double> distances_;
  std::size_t k_;
  std::size_t excluded_ = std::numeric_limits<std::size_t>::max();
};

class SearcherWeighted {
 public:
  explicit SearcherWeighted(const Matrix& data);

  // Weighted queries; `probabilities` are the current probabilities of all
  // units, `unit_probability` that of the query unit. Return the weight of
  // the kept neighbours.
  double find_neighbours_of_id(const Node& tree, std::span<const double> probabilities,
                               std::size_t id, double unit_probability);
  double find_neighbours_of_point(const Node& tree, std::span<const double> probabilities,
                                  std::span<const double> point, double unit_probability);

  std::span<const std::size_t> neighbours() const { return neighbours_; }
  double distance(std::size_t id) const { return distances_[id]; }
  double weight(std::size_t id) const { return weights_[id]; }
  // Orders neighbours[from, to) by distance, then by weight.
  void sort_by_weight(std::size_t from, std::size_t to);

 private:
  friend class TreeSearcherWeighted;
  double run(const Node& tree, std::span<const double> probabilities, double unit_probability);

  std::vector<double> unit_;
  std::vector<std::size_t> neighbours_;
  std::vector<double> distances_;
  std::size_t k_ = 1;
  std::size_t excluded_ = std::numeric_limits<std::size_t>::max();
  std::vector<double> weights_;
};

// The view of one weighted query.
class TreeSearcherWeighted {
 public:
  TreeSearcherWeighted(SearcherWeighted& searcher, std::span<const double> probabilities,
                       double unit_probability)
      : searcher_(searcher), probabilities_(probabilities), unit_probability_(unit_probability) {}

  double weight_sum() const { return weight_sum_; }

  // Traversal protocol (used by Node::find_neighbours).
  std::span<const double> unit() const { return searcher_.unit_; }
  void add_neighbours_from_node(std::span<const std::size_t> units, const Matrix& data);
  bool search_far(double diff2) const;

 private:
  SearcherWeighted& searcher_;
  std::span<const double> probabilities_;
  double weight_sum_ = 0.0;
  double unit_probability_;
};

}  // namespace ovisk_utils
