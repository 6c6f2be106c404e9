// Neighbour searchers filled by Node::find_neighbours.
//
// Searcher keeps the k nearest units plus every unit tied with the k-th
// distance; SearcherWeighted keeps the nearest units until their weights
// reach 1, plus ties at the boundary distance. Distances are squared. Both
// share the traversal and the query state and differ only in what they keep.
//
// A unit at a NaN distance (a NaN coordinate, or the same infinity in query
// and unit) is never kept: it cannot be ordered against the others.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "ovisk_utils/matrix.h"
#include "ovisk_utils/ticker.h"

namespace ovisk_utils {

class Node;
struct NodeLeaf;

// The query state of both searchers: the query point, the unit it must not
// return, and the neighbour list with the squared distance of each listed
// unit beside it (by position in the list). Nothing is indexed by unit id, so
// a searcher's memory follows the length of its longest list, not the number
// of units; the buffers only grow, so queries allocate nothing once they have
// reached the longest list.
class SearcherBase {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Nearest first once a query has returned.
  std::span<const std::size_t> neighbours() const { return neighbours_; }
  // Squared distance of the entry at position k of the list.
  double distance_at(std::size_t k) const { return distances_[k]; }
  // Distance of the last listed unit; absent when the list is empty.
  std::optional<double> max_distance() const;

  // Traversal protocol (used by Node::find_neighbours).
  std::span<const double> unit() const { return unit_; }

 protected:
  explicit SearcherBase(MatrixView data);
  SearcherBase(const SearcherBase&) = default;
  SearcherBase(SearcherBase&&) = default;
  SearcherBase& operator=(const SearcherBase&) = default;
  SearcherBase& operator=(SearcherBase&&) = default;
  virtual ~SearcherBase() = default;

  // Empty list; query point = row `id` of the tree's data, `id` excluded.
  void start_query(const Node& tree, std::size_t id);
  // Empty list; query point = `point`, nothing excluded.
  void start_query(const Node& tree, std::span<const double> point);

  void append(std::size_t id, double d) {
    neighbours_.push_back(id);
    distances_.push_back(d);
  }
  void clear_list() {
    neighbours_.clear();
    distances_.clear();
  }
  void truncate(std::size_t length) {
    neighbours_.resize(length);
    distances_.resize(length);
  }
  // Distance of the last listed unit, for the far-cell test (the list must
  // not be empty).
  double last_distance() const { return distances_.back(); }
  // By distance ascending; units at equal distances keep their order in the
  // list (the order the traversal met them), whatever the list's length.
  void sort_by_distance();

  // The leaf scan of the k-nearest and the weighted searcher. A unit within
  // the current largest distance is always admitted; a farther one while the
  // policy is still open (fewer than k listed, weights below 1), and it then
  // sets the largest distance. After a leaf that admitted anything the policy
  // sorts the list and cuts it. The policy supplies `open()`, `admit(id, d)`
  // (which appends), `sort()` and `cut()`.
  template <class Policy>
  void scan_leaf(const NodeLeaf& leaf, Policy& policy);

  // A listed unit with its distance, for sorting the list as a whole.
  struct Entry {
    double d;
    std::size_t id;
  };

  std::vector<double> unit_;
  // The list: ids, and the distance of each id at the same position.
  std::vector<std::size_t> neighbours_;
  std::vector<double> distances_;
  std::size_t excluded_ = kNone;
  // The number of rows of the data the searcher was made for.
  std::size_t nrow_;
  // Room for sorting the list; only grows.
  std::vector<Entry> entries_;
  std::vector<Entry> entries_scratch_;
};

class Searcher : public SearcherBase {
 public:
  // k >= 1.
  Searcher(MatrixView data, std::size_t k);

  std::size_t k() const { return k_; }
  void set_k(std::size_t k);

  // Nearest units of unit `id`, which is never listed itself.
  void find_neighbours_of_id(const Node& tree, std::size_t id);
  // Nearest units of a point; nothing is excluded.
  void find_neighbours_of_point(const Node& tree, std::span<const double> point);

  // Traversal protocol (used by Node::find_neighbours).
  void add_neighbours_from_node(const NodeLeaf& leaf);
  bool search_far(double diff2) const {
    return neighbours_.size() < k_ || last_distance() >= diff2;
  }

 private:
  void add_nearest(const NodeLeaf& leaf);
  void add_k_nearest(const NodeLeaf& leaf);

  std::size_t k_;
};

// Weight of candidate j (probability p_j) for a query unit of probability
// p_i: p_j / (1 - p_i) when p_i + p_j <= 1, else (1 - p_j) / p_i. Inline:
// the radius search (radius_search.cpp) weighs every unit it visits.
inline double neighbour_weight(double p_i, double p_j) {
  return p_i + p_j <= 1.0 ? p_j / (1.0 - p_i) : (1.0 - p_j) / p_i;
}

class SearcherWeighted : public SearcherBase {
 public:
  explicit SearcherWeighted(MatrixView data);

  // Queries first collect the units within a radius guessed from the last
  // query, sort them once and cut them; when that list has ties in distance,
  // or weights so close to 1 that the order of summation could matter, the
  // query is repeated by the leaf-by-leaf search, whose order among ties is
  // the one every query returns. `reference_only` uses the leaf-by-leaf
  // search for every query (the two give identical results). The radius
  // search is in radius_search.cpp, with the contract it keeps.
  void set_reference_only(bool reference_only) { reference_only_ = reference_only; }
  // How many queries the radius search answered so far.
  std::size_t radius_queries() const { return radius_queries_; }
  // While set, the number of every leaf a query reads is appended to
  // `leaves` (by either search; a leaf may appear more than once).
  void record_leaves(std::vector<std::size_t>* leaves) { recorded_leaves_ = leaves; }
  // While set, the leaf-by-leaf search calls `ticker`'s tick() every
  // kLeavesPerTick leaves it reads, so that a query over most of a large
  // population still lets the caller stop it; a tick draws nothing.
  void set_ticker(Ticker* ticker) { ticker_ = ticker; }
  static constexpr std::size_t kLeavesPerTick = 16;

  // Weighted queries; `probabilities` are the current probabilities of all
  // units, `unit_probability` that of the query unit. Return the weight of
  // the kept neighbours.
  double find_neighbours_of_id(const Node& tree, std::span<const double> probabilities,
                               std::size_t id, double unit_probability);
  double find_neighbours_of_point(const Node& tree, std::span<const double> probabilities,
                                  std::span<const double> point, double unit_probability);

  // Weight of the entry at position k of the list.
  double weight_at(std::size_t k) const { return weights_[k]; }
  // Orders neighbours[from, to) by distance, then by weight; entries equal in
  // both keep their order in the list. from <= to <= length.
  void sort_by_weight(std::size_t from, std::size_t to);

 private:
  friend class TreeSearcherWeighted;
  // A listed unit with its distance and weight, for sorting the list.
  struct WeightedEntry {
    double d;
    double w;
    std::size_t id;
  };
  struct Candidate {
    double d;
    std::size_t id;
  };

  double run(const Node& tree, std::span<const double> probabilities, double unit_probability);
  // The leaf-by-leaf search; returns the weight of the kept units.
  double run_reference(const Node& tree, std::span<const double> probabilities,
                       double unit_probability);
  // The radius search; false when the result must come from run_reference.
  bool run_within_radius(const Node& tree, std::span<const double> probabilities,
                         double unit_probability, double& weight_sum);
  // Appends every unit at squared distance in (lo2, r2] to the candidates;
  // `box2` is the squared distance of the node's cell, `offsets` the
  // per-dimension distances that make it up.
  void collect(const Node& node, double lo2, double r2, double box2, double* offsets);
  template <std::size_t Dims>
  void collect_leaf(const NodeLeaf& leaf, double lo2, double r2);
  void append(std::size_t id, double d, double w) {
    SearcherBase::append(id, d);
    weights_.push_back(w);
  }
  void clear_list() {
    SearcherBase::clear_list();
    weights_.clear();
  }
  void truncate(std::size_t length) {
    SearcherBase::truncate(length);
    weights_.resize(length);
  }
  // Sorts the list's entries [from, to) by `less` on WeightedEntry.
  template <class Less>
  void sort_range(std::size_t from, std::size_t to, Less less);
  // With the list in order by distance up to `before`, sorts the entries
  // from `before` on and merges them in, stably (earlier entries first among
  // ties): the list a stable sort of the whole list gives. Returns the first
  // position whose entry changed.
  std::size_t merge_from(std::size_t before);
  // Sorts the whole list by distance, stably, by the distances' bits (a
  // radix sort): merge_from(0) does so for lists of kBitSortLength or more.
  void sort_all_by_distance_bits();
  static constexpr std::size_t kBitSortLength = 512;
  // Cuts the list, in order by distance, after the shortest run whose
  // weights reach 1, plus the entries tied with its last distance; returns
  // the weight of the kept entries, summed nearest first. The running sums
  // of the entries before `from` are those of the last cut, which kept them.
  double cut_from(std::size_t from);
  // Hands the candidates from position `from` on, all at squared distances
  // in (lo2, r2], to visit(candidate) nearest first, until visit returns
  // non-zero; returns that value, or 0 when all were visited. Only the part
  // visited is put in order.
  template <class Visit>
  int visit_in_order(std::size_t from, double lo2, double r2, Visit visit);

  // The weight of each listed unit, by position as the distances.
  std::vector<double> weights_;
  // Running sums of the weights, nearest first, by position; kept by
  // cut_from. Only grows.
  std::vector<double> running_;
  std::vector<WeightedEntry> weighted_entries_;
  std::vector<WeightedEntry> weighted_scratch_;
  // The first n_candidates_ entries are in use; the vector only grows.
  std::vector<Candidate> candidates_;
  std::size_t n_candidates_ = 0;
  std::vector<Candidate> sorted_;
  // The held units of a pending leaf-by-leaf search, farthest on top, by
  // distance and position in the list.
  std::vector<Candidate> held_;
  std::vector<std::size_t> bucket_start_;
  std::vector<double> offsets_;
  // Squared radius for the next radius search (0: none yet).
  double radius_guess_ = 0.0;
  // Queries left before the radius search is tried again after it had to
  // give way (tied data give way every time), and the current pause length.
  std::size_t pause_ = 0;
  std::size_t pause_length_ = 0;
  // Whether the last radius search gave way only because its radius was far off.
  bool far_off_ = false;
  // The probabilities of the current radius search.
  const double* probabilities_ = nullptr;
  // Whether the last collect passed over no unit of the tree.
  bool reached_all_ = false;
  bool reference_only_ = false;
  std::size_t radius_queries_ = 0;
  std::vector<std::size_t>* recorded_leaves_ = nullptr;
  Ticker* ticker_ = nullptr;
  std::size_t leaves_to_tick_ = kLeavesPerTick;
};

// The view of one weighted query, started on an emptied SearcherWeighted.
class TreeSearcherWeighted {
 public:
  TreeSearcherWeighted(SearcherWeighted& searcher, std::span<const double> probabilities,
                       double unit_probability);

  double weight_sum() const { return weight_sum_; }

  // Traversal protocol (used by Node::find_neighbours).
  std::span<const double> unit() const { return searcher_.unit_; }

  void add_neighbours_from_node(const NodeLeaf& leaf);
  bool search_far(double diff2) const {
    // While pending the weights reach 1 and kept_distance_ is the largest
    // distance kept.
    if (phase_ == Phase::pending) return kept_distance_ >= diff2;
    return weight_sum_ < 1.0 ||
           searcher_.max_distance().value_or(std::numeric_limits<double>::infinity()) >= diff2;
  }
  // Puts the list in order once the traversal is over.
  void finish();

 private:
  // How the list stands between leaves (see add_neighbours_from_node).
  enum class Phase {
    // Every unit met, in the order met; the weights are surely below 1, and
    // weight_sum_ is their sum in that order.
    gathering,
    // In order by distance and cut, with the running sums kept.
    in_order,
    // Weights reaching 1: the part in order and cut, [0, settled_), of which
    // the first kept_ are still kept, and after it units within the kept
    // distance in the order met (kNone in place of a unit cut since); the
    // farther units are cut while the cut is sure (see hold_leaf).
    pending,
  };

  void admit(std::size_t id, double d);
  // Appends the leaf's units when the list surely stays as it is; false,
  // with the list as before, when that cannot be vouched for.
  bool gather_leaf(const NodeLeaf& leaf);
  // What became of a leaf while pending.
  enum class Held {
    // Its units within the kept distance are held, and the cut is sure.
    held,
    // They are in the list, and the list must be put in order to cut it.
    to_settle,
    // Left for the per-leaf search: it has a weight that is not finite or
    // is negative.
    unread,
  };
  Held hold_leaf(const NodeLeaf& leaf);
  // Puts the list in order as the per-leaf search would have it now.
  void settle();
  void add_and_cut(const NodeLeaf& leaf);

  SearcherWeighted& searcher_;
  std::span<const double> probabilities_;
  double weight_sum_ = 0.0;
  double unit_probability_;
  Phase phase_ = Phase::gathering;
  // Whether every listed weight is finite and not negative.
  bool plain_ = true;
  // While pending: the length of the part in order and how much of it is
  // kept, the largest distance kept, the sum of the kept weights (in no
  // particular order) and a bound on the number of roundings in it.
  std::size_t settled_ = 0;
  std::size_t kept_ = 0;
  double kept_distance_ = 0.0;
  double held_sum_ = 0.0;
  double held_peak_ = 0.0;
  std::size_t roundings_ = 0;
  // The held units on the heap, SearcherWeighted::held_[0, held_count_).
  std::size_t held_count_ = 0;
};

}  // namespace ovisk_utils
