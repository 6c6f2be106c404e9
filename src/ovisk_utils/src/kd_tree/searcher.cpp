#include "searcher.h"

#include <algorithm>
#include <cmath>

#include "../result.h"
#include "node.h"

namespace ovisk_utils {

namespace {

// Stable insertion sort up to 20 entries (the lists are mostly sorted
// already: only the units of the last leaf are new), unstable sort beyond.
template <class Less>
void sort_ids(std::span<std::size_t> ids, Less less) {
  if (ids.size() > 20) {
    std::sort(ids.begin(), ids.end(), less);
    return;
  }
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const std::size_t x = ids[i];
    std::size_t j = i;
    for (; j > 0 && less(x, ids[j - 1]); --j) ids[j] = ids[j - 1];
    ids[j] = x;
  }
}

}  // namespace

// ---- shared query state ----------------------------------------------------

SearcherBase::SearcherBase(const Matrix& data)
    : unit_(data.ncol()), distances_(data.nrow(), 0.0) {
  neighbours_.reserve(data.nrow());
}

double SearcherBase::distance(std::size_t id) const {
  OVISK_ASSERT(id < distances_.size());
  return distances_[id];
}

std::optional<double> SearcherBase::max_distance() const {
  if (neighbours_.empty()) return std::nullopt;
  return last_distance();
}

void SearcherBase::start_query(const Node& tree, std::size_t id) {
  OVISK_ASSERT(tree.data().ncol() == unit_.size() && tree.data().nrow() == distances_.size());
  tree.data().row_into(id, unit_);
  excluded_ = id;
  neighbours_.clear();
}

void SearcherBase::start_query(const Node& tree, std::span<const double> point) {
  OVISK_ASSERT(tree.data().ncol() == unit_.size() && tree.data().nrow() == distances_.size());
  OVISK_ASSERT(point.size() == unit_.size());
  std::copy(point.begin(), point.end(), unit_.begin());
  excluded_ = kNone;
  neighbours_.clear();
}

void SearcherBase::sort_by_distance() {
  sort_ids(neighbours_, [this](std::size_t a, std::size_t b) {
    return distances_[a] < distances_[b];
  });
  refresh_last_distance();
}

// ---- k nearest -------------------------------------------------------------

Searcher::Searcher(const Matrix& data, std::size_t k) : SearcherBase(data), k_(k) {
  OVISK_ASSERT(k > 0);
}

void Searcher::set_k(std::size_t k) {
  OVISK_ASSERT(k > 0);
  k_ = k;
}

void Searcher::find_neighbours_of_id(const Node& tree, std::size_t id) {
  start_query(tree, id);
  tree.find_neighbours(*this);
}

void Searcher::find_neighbours_of_point(const Node& tree, std::span<const double> point) {
  start_query(tree, point);
  tree.find_neighbours(*this);
}

void Searcher::add_neighbours_from_node(const NodeLeaf& leaf) {
  if (k_ == 1)
    add_nearest(leaf);
  else
    add_k_nearest(leaf);
}

// The list holds exactly the units at the smallest distance seen, in the
// order the traversal met them; it is never sorted. A NaN distance fails both
// tests and is skipped.
void Searcher::add_nearest(const NodeLeaf& leaf) {
  double rho = neighbours_.empty() ? std::numeric_limits<double>::infinity() : last_distance();
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == excluded_) continue;
    const double d = leaf.distance(k, unit_);
    if (rho > d) {
      neighbours_.clear();
      append(u, d);
      rho = d;
    } else if (d == rho) {
      append(u, d);
    }
  }
}

// Admits every unit within the current largest distance, and any unit while
// fewer than k are listed; then sorts and cuts back to the k nearest plus the
// units tied with the k-th.
void Searcher::add_k_nearest(const NodeLeaf& leaf) {
  double rho = neighbours_.empty() ? 0.0 : last_distance();
  const std::size_t before = neighbours_.size();
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == excluded_) continue;
    const double d = leaf.distance(k, unit_);
    if (d <= rho) {
      append(u, d);
    } else if (neighbours_.size() < k_ && !std::isnan(d)) {
      append(u, d);
      rho = d;
    }
  }
  if (neighbours_.size() == before) return;

  sort_by_distance();
  for (std::size_t i = k_; i < neighbours_.size(); ++i) {
    if (distances_[neighbours_[i]] > distances_[neighbours_[i - 1]]) {
      neighbours_.resize(i);
      refresh_last_distance();
      break;
    }
  }
}

// ---- weighted --------------------------------------------------------------

double neighbour_weight(double p_i, double p_j) {
  return p_i + p_j <= 1.0 ? p_j / (1.0 - p_i) : (1.0 - p_j) / p_i;
}

SearcherWeighted::SearcherWeighted(const Matrix& data)
    : SearcherBase(data), weights_(data.nrow(), 0.0) {}

double SearcherWeighted::find_neighbours_of_id(const Node& tree,
                                               std::span<const double> probabilities,
                                               std::size_t id, double unit_probability) {
  start_query(tree, id);
  return run(tree, probabilities, unit_probability);
}

double SearcherWeighted::find_neighbours_of_point(const Node& tree,
                                                  std::span<const double> probabilities,
                                                  std::span<const double> point,
                                                  double unit_probability) {
  start_query(tree, point);
  return run(tree, probabilities, unit_probability);
}

double SearcherWeighted::run(const Node& tree, std::span<const double> probabilities,
                             double unit_probability) {
  TreeSearcherWeighted view(*this, probabilities, unit_probability);
  tree.find_neighbours(view);
  return view.weight_sum();
}

double SearcherWeighted::weight(std::size_t id) const {
  OVISK_ASSERT(id < weights_.size());
  return weights_[id];
}

void SearcherWeighted::sort_by_weight(std::size_t from, std::size_t to) {
  OVISK_ASSERT(from <= to && to <= neighbours_.size());
  sort_ids(std::span<std::size_t>(neighbours_).subspan(from, to - from),
           [this](std::size_t a, std::size_t b) {
             if (distances_[a] != distances_[b]) return distances_[a] < distances_[b];
             // A NaN weight (from probabilities outside [0, 1]) sorts last, so
             // the order stays strict and weak.
             const double wa = weights_[a], wb = weights_[b];
             return wa < wb || (!std::isnan(wa) && std::isnan(wb));
           });
  refresh_last_distance();
}

TreeSearcherWeighted::TreeSearcherWeighted(SearcherWeighted& searcher,
                                           std::span<const double> probabilities,
                                           double unit_probability)
    : searcher_(searcher), probabilities_(probabilities), unit_probability_(unit_probability) {
  OVISK_ASSERT(probabilities.size() == searcher.weights_.size());
}

// Appends, records distance and weight, and adds the weight to the running
// sum at once, so later units of the same leaf see the larger sum.
void TreeSearcherWeighted::admit(std::size_t id, double d) {
  const double w = neighbour_weight(unit_probability_, probabilities_[id]);
  searcher_.append(id, d);
  searcher_.weights_[id] = w;
  weight_sum_ += w;
}

void TreeSearcherWeighted::add_neighbours_from_node(const NodeLeaf& leaf) {
  SearcherWeighted& s = searcher_;
  double rho = s.neighbours_.empty() ? 0.0 : s.last_distance();
  const std::size_t before = s.neighbours_.size();
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == s.excluded_) continue;
    const double d = leaf.distance(k, s.unit_);
    if (d <= rho) {
      admit(u, d);
    } else if (weight_sum_ < 1.0 && !std::isnan(d)) {
      admit(u, d);
      rho = d;
    }
  }
  if (s.neighbours_.size() == before) return;

  // Keep the shortest nearest-first run whose weights reach 1, extended by
  // the units tied with its last distance; all of them if it never reaches 1.
  s.sort_by_distance();
  const std::vector<std::size_t>& nb = s.neighbours_;
  double w = s.weights_[nb[0]];
  for (std::size_t i = 1; i < nb.size(); ++i) {
    if (w >= 1.0 && s.distances_[nb[i]] > s.distances_[nb[i - 1]]) {
      s.neighbours_.resize(i);
      s.refresh_last_distance();
      break;
    }
    w += s.weights_[nb[i]];
  }
  weight_sum_ = w;
}

}  // namespace ovisk_utils
