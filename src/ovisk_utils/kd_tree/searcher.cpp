#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/kd_tree/searcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_utils/stable_sort.h"
#include "ovisk_utils/kd_tree/node.h"

namespace ovisk_utils {

namespace {

// Room for `n` entries in a buffer that only grows.
template <class Entry>
std::span<Entry> room(std::vector<Entry>& buffer, std::size_t n) {
  if (buffer.size() < n) buffer.resize(std::max(n, 2 * buffer.size()));
  return std::span<Entry>(buffer).first(n);
}

// Neighbour lists start with room for this many units and grow as needed.
constexpr std::size_t kListRoom = 64;

}  // namespace

// ---- shared query state ----------------------------------------------------

SearcherBase::SearcherBase(MatrixView data) : unit_(data.ncol()), nrow_(data.nrow()) {
  neighbours_.reserve(kListRoom);
  distances_.reserve(kListRoom);
}

std::optional<double> SearcherBase::max_distance() const {
  if (neighbours_.empty()) return std::nullopt;
  return last_distance();
}

void SearcherBase::start_query(const Node& tree, std::size_t id) {
  OVISK_ASSERT(tree.data().ncol() == unit_.size() && tree.data().nrow() == nrow_);
  tree.row_into(id, unit_);
  excluded_ = id;
  clear_list();
}

void SearcherBase::start_query(const Node& tree, std::span<const double> point) {
  OVISK_ASSERT(tree.data().ncol() == unit_.size() && tree.data().nrow() == nrow_);
  OVISK_ASSERT(point.size() == unit_.size());
  std::copy(point.begin(), point.end(), unit_.begin());
  excluded_ = kNone;
  clear_list();
}

void SearcherBase::sort_by_distance() {
  const std::size_t n = neighbours_.size();
  const std::span<Entry> e = room(entries_, n);
  for (std::size_t k = 0; k < n; ++k) e[k] = {distances_[k], neighbours_[k]};
  stable_sort(e, entries_scratch_, [](const Entry& a, const Entry& b) { return a.d < b.d; });
  for (std::size_t k = 0; k < n; ++k) {
    distances_[k] = e[k].d;
    neighbours_[k] = e[k].id;
  }
}

// ---- k nearest -------------------------------------------------------------

Searcher::Searcher(MatrixView data, std::size_t k) : SearcherBase(data), k_(k) {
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
//
// Most units of a leaf lie farther than the nearest seen so far: the scan
// only computes and compares their distances, and looks at the id (the
// excluded query unit, at distance 0, always passes the comparison) for the
// few that pass. In two dimensions the distance is written out; it rounds as
// NodeLeaf::distance does (0 + the first term is that term).
void Searcher::add_nearest(const NodeLeaf& leaf) {
  double rho = neighbours_.empty() ? std::numeric_limits<double>::infinity() : last_distance();
  const auto keep = [&](std::size_t k, double d) {
    const std::size_t u = leaf.units[k];
    if (u == excluded_) return;
    if (rho > d) {
      clear_list();
      append(u, d);
      rho = d;
    } else {
      append(u, d);
    }
  };
  const std::size_t size = leaf.units.size();
  if (leaf.ncol == 2) {
    const double q0 = unit_[0];
    const double q1 = unit_[1];
    const double* x = leaf.coords;
    for (std::size_t k = 0; k < size; ++k) {
      const double d0 = x[2 * k] - q0;
      const double d1 = x[2 * k + 1] - q1;
      const double d = d0 * d0 + d1 * d1;
      if (d <= rho) keep(k, d);
    }
    return;
  }
  for (std::size_t k = 0; k < size; ++k) {
    const double d = leaf.distance(k, unit_);
    if (d <= rho) keep(k, d);
  }
}

template <class Policy>
void SearcherBase::scan_leaf(const NodeLeaf& leaf, Policy& policy) {
  double rho = neighbours_.empty() ? 0.0 : last_distance();
  const std::size_t before = neighbours_.size();
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == excluded_) continue;
    const double d = leaf.distance(k, unit_);
    if (d <= rho) {
      policy.admit(u, d);
    } else if (policy.open() && !std::isnan(d)) {
      policy.admit(u, d);
      rho = d;
    }
  }
  if (neighbours_.size() == before) return;
  policy.sort();
  policy.cut();
}

// Admits any unit while fewer than k are listed; cuts back to the k nearest
// plus the units tied with the k-th.
void Searcher::add_k_nearest(const NodeLeaf& leaf) {
  struct Policy {
    Searcher& s;
    bool open() const { return s.neighbours_.size() < s.k_; }
    void admit(std::size_t id, double d) { s.append(id, d); }
    void sort() { s.sort_by_distance(); }
    void cut() {
      const std::vector<double>& d = s.distances_;
      for (std::size_t i = s.k_; i < d.size(); ++i) {
        if (d[i] > d[i - 1]) {
          s.truncate(i);
          break;
        }
      }
    }
  } policy{*this};
  scan_leaf(leaf, policy);
}

// ---- weighted --------------------------------------------------------------

SearcherWeighted::SearcherWeighted(MatrixView data) : SearcherBase(data) {
  weights_.reserve(kListRoom);
}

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
  OVISK_ASSERT(probabilities.size() == nrow_);
  if (!reference_only_) {
    if (pause_ > 0) {
      --pause_;
    } else {
      double weight_sum = 0.0;
      if (run_within_radius(tree, probabilities, unit_probability, weight_sum)) {
        pause_length_ = 0;
        ++radius_queries_;
        return weight_sum;
      }
      // Give way for a while, longer each time in a row, unless only the
      // radius was far off (the next query starts from a fresh one).
      if (!far_off_) {
        pause_length_ = std::min<std::size_t>(2 * pause_length_ + 1, 64);
        pause_ = pause_length_;
      }
    }
  }
  const double weight_sum = run_reference(tree, probabilities, unit_probability);
  if (!neighbours_.empty() && last_distance() > 0.0 && std::isfinite(last_distance()))
    radius_guess_ = last_distance();
  return weight_sum;
}

double SearcherWeighted::run_reference(const Node& tree, std::span<const double> probabilities,
                                       double unit_probability) {
  clear_list();
  TreeSearcherWeighted view(*this, probabilities, unit_probability);
  tree.find_neighbours(view);
  view.finish();
  return view.weight_sum();
}

template <class Less>
void SearcherWeighted::sort_range(std::size_t from, std::size_t to, Less less) {
  const std::size_t n = to - from;
  const std::span<WeightedEntry> e = room(weighted_entries_, n);
  for (std::size_t k = 0; k < n; ++k)
    e[k] = {distances_[from + k], weights_[from + k], neighbours_[from + k]};
  stable_sort(e, weighted_scratch_, less);
  for (std::size_t k = 0; k < n; ++k) {
    distances_[from + k] = e[k].d;
    weights_[from + k] = e[k].w;
    neighbours_[from + k] = e[k].id;
  }
}

// Sorts the whole list by distance, stably, by its bits: a distance is never
// NaN nor -0 (a sum of squares from +0), and the bits of doubles >= +0 order
// as the doubles do. Least significant byte first, each pass stable, and a
// byte that all distances share is skipped.
void SearcherWeighted::sort_all_by_distance_bits() {
  const std::size_t n = neighbours_.size();
  std::span<WeightedEntry> from = room(weighted_entries_, n);
  std::span<WeightedEntry> to = room(weighted_scratch_, n);
  std::size_t counts[8][256] = {};
  for (std::size_t k = 0; k < n; ++k) {
    from[k] = {distances_[k], weights_[k], neighbours_[k]};
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(distances_[k]);
    for (int b = 0; b < 8; ++b) ++counts[b][(bits >> (8 * b)) & 0xff];
  }
  for (int b = 0; b < 8; ++b) {
    std::size_t* count = counts[b];
    const std::uint64_t first = (std::bit_cast<std::uint64_t>(from[0].d) >> (8 * b)) & 0xff;
    if (count[first] == n) continue;
    std::size_t start = 0;
    for (std::size_t v = 0; v < 256; ++v) {
      const std::size_t c = count[v];
      count[v] = start;
      start += c;
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t digit = (std::bit_cast<std::uint64_t>(from[k].d) >> (8 * b)) & 0xff;
      to[count[digit]++] = from[k];
    }
    std::swap(from, to);
  }
  for (std::size_t k = 0; k < n; ++k) {
    distances_[k] = from[k].d;
    weights_[k] = from[k].w;
    neighbours_[k] = from[k].id;
  }
}

std::size_t SearcherWeighted::merge_from(std::size_t before) {
  const std::size_t n = neighbours_.size();
  OVISK_ASSERT(before <= n);
  // Long lists come from a whole query's units, and sort faster by bits.
  if (before == 0 && n >= kBitSortLength) {
    sort_all_by_distance_bits();
    return 0;
  }
  sort_range(before, n, [](const WeightedEntry& a, const WeightedEntry& b) { return a.d < b.d; });
  if (before == 0 || before == n || !(distances_[before] < distances_[before - 1])) return before;
  // The sorted new entries are still in weighted_entries_; merged from the
  // back, a new entry tied with an earlier one goes after it.
  const WeightedEntry* added = weighted_entries_.data();
  std::size_t i = before, j = n - before, k = n;
  while (j > 0 && i > 0) {
    --k;
    if (added[j - 1].d < distances_[i - 1]) {
      --i;
      distances_[k] = distances_[i];
      weights_[k] = weights_[i];
      neighbours_[k] = neighbours_[i];
    } else {
      --j;
      distances_[k] = added[j].d;
      weights_[k] = added[j].w;
      neighbours_[k] = added[j].id;
    }
  }
  while (j > 0) {
    --j;
    --k;
    distances_[k] = added[j].d;
    weights_[k] = added[j].w;
    neighbours_[k] = added[j].id;
  }
  return k;
}

double SearcherWeighted::cut_from(std::size_t from) {
  const std::size_t n = neighbours_.size();
  OVISK_ASSERT(n > 0 && from < n);
  if (running_.size() < n) running_.resize(std::max(n, 2 * running_.size()));
  double w;
  if (from == 0) {
    w = weights_[0];
    running_[0] = w;
    from = 1;
  } else {
    w = running_[from - 1];
  }
  for (std::size_t i = from; i < n; ++i) {
    if (w >= 1.0 && distances_[i] > distances_[i - 1]) {
      truncate(i);
      break;
    }
    w += weights_[i];
    running_[i] = w;
  }
  return w;
}

void SearcherWeighted::sort_by_weight(std::size_t from, std::size_t to) {
  OVISK_ASSERT(from <= to && to <= neighbours_.size());
  // A single entry is in order.
  if (to - from <= 1) return;
  sort_range(from, to, [](const WeightedEntry& a, const WeightedEntry& b) {
    if (a.d != b.d) return a.d < b.d;
    // A NaN weight (from probabilities outside [0, 1]) sorts last, so the
    // order stays strict and weak.
    return a.w < b.w || (!std::isnan(a.w) && std::isnan(b.w));
  });
}

TreeSearcherWeighted::TreeSearcherWeighted(SearcherWeighted& searcher,
                                           std::span<const double> probabilities,
                                           double unit_probability)
    : searcher_(searcher), probabilities_(probabilities), unit_probability_(unit_probability) {
  OVISK_ASSERT(probabilities.size() == searcher.nrow_);
}

// Appends, records distance and weight, and adds the weight to the running
// sum at once, so later units of the same leaf see the larger sum.
void TreeSearcherWeighted::admit(std::size_t id, double d) {
  const double w = neighbour_weight(unit_probability_, probabilities_[id]);
  searcher_.append(id, d, w);
  weight_sum_ += w;
  plain_ = plain_ && w >= 0.0 && w <= std::numeric_limits<double>::max();
}

namespace {

// Any order of summing m finite weights >= 0 lands within about m units of
// roundoff (relative) of their exact sum, so when one order of summing the
// weights of a list of `length` comes out below 1 by this margin, every
// other order does too.
bool surely_below_one(double sum, std::size_t length) {
  return sum < 1.0 - 8.0 * static_cast<double>(length + 1) * 0x1p-53;
}

}  // namespace

// Admits any unit while the weights are below 1; keeps the shortest
// nearest-first run whose weights reach 1, extended by the units tied with
// its last distance (all of them if it never reaches 1). After each leaf that
// admitted a unit the list is in order by distance, ties in the order the
// traversal met them, and cut; the weight sum is then that of the kept units
// summed nearest first.
//
// The list is put in that order only when the order can change what comes
// next. While the weights are surely below 1, no leaf is cut and every unit
// with a distance is admitted: the list is then every unit met, kept in the
// order met (gathering). Once the weights reach 1, a leaf admits only units
// within the kept distance, and the cut moves in while the weights nearer
// than the farthest distance surely reach 1: the units admitted since are
// held on a heap, farthest on top, and the kept distance (which decides what
// the traversal reads) is known without the order (pending). Either way the
// list is sorted and merged only when the weights come too near 1 to tell,
// a weight is not finite or is negative, or the traversal ends, and it then
// comes out as if sorted after every leaf. A small sample's neighbourhood
// takes in most of the population, and sorting its whole list after every
// leaf made one query cost the square of it.
void TreeSearcherWeighted::add_neighbours_from_node(const NodeLeaf& leaf) {
  if (searcher_.recorded_leaves_) searcher_.recorded_leaves_->push_back(leaf.index);
  if (searcher_.ticker_ && --searcher_.leaves_to_tick_ == 0) {
    searcher_.leaves_to_tick_ = SearcherWeighted::kLeavesPerTick;
    searcher_.ticker_->tick();
  }
  if (phase_ == Phase::gathering && gather_leaf(leaf)) return;
  const Held held = phase_ == Phase::pending ? hold_leaf(leaf) : Held::unread;
  if (held == Held::held) return;
  settle();
  if (held == Held::unread) add_and_cut(leaf);
  if (!plain_ || !(weight_sum_ >= 1.0)) return;
  // The weights reach 1 (so the list is not empty): hold the next leaves.
  const std::size_t n = searcher_.neighbours_.size();
  settled_ = kept_ = n;
  kept_distance_ = searcher_.distances_[n - 1];
  held_sum_ = held_peak_ = weight_sum_;
  roundings_ = n;
  held_count_ = 0;
  phase_ = Phase::pending;
}

bool TreeSearcherWeighted::gather_leaf(const NodeLeaf& leaf) {
  SearcherWeighted& s = searcher_;
  const std::size_t before = s.neighbours_.size();
  double sum = weight_sum_;
  bool plain = true;
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == s.excluded_) continue;
    const double d = leaf.distance(k, s.unit_);
    if (std::isnan(d)) continue;
    const double w = neighbour_weight(unit_probability_, probabilities_[u]);
    s.append(u, d, w);
    sum += w;
    plain = plain && w >= 0.0 && w <= std::numeric_limits<double>::max();
  }
  if (plain && surely_below_one(sum, s.neighbours_.size())) {
    weight_sum_ = sum;
    return true;
  }
  s.truncate(before);
  return false;
}

// Once the weights reach 1, a leaf admits only units within the kept
// distance, and then cuts the farthest distances, one run of ties at a time,
// while the weights nearer than the run reach 1: the nearest-first sums
// grow with the distance, so the first run whose sum reaches 1 is the last
// one cut from the far end. Whether a sum reaches 1 needs no order when it
// is off 1 by more than the roundoff of any order of summing.
TreeSearcherWeighted::Held TreeSearcherWeighted::hold_leaf(const NodeLeaf& leaf) {
  SearcherWeighted& s = searcher_;
  const std::size_t before = s.neighbours_.size();
  double sum = held_sum_;
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == s.excluded_) continue;
    const double d = leaf.distance(k, s.unit_);
    // NaN fails the test.
    if (!(d <= kept_distance_)) continue;
    const double w = neighbour_weight(unit_probability_, probabilities_[u]);
    if (!(w >= 0.0 && w <= std::numeric_limits<double>::max())) {
      s.truncate(before);
      return Held::unread;
    }
    s.append(u, d, w);
    sum += w;
  }
  const std::size_t n = s.neighbours_.size();
  if (n == before) return Held::held;
  held_sum_ = sum;
  held_peak_ = std::max(held_peak_, sum);
  roundings_ += n - before;
  std::vector<SearcherWeighted::Candidate>& heap = s.held_;
  const auto farther = [](const SearcherWeighted::Candidate& a,
                          const SearcherWeighted::Candidate& b) { return a.d < b.d; };
  for (std::size_t pos = before; pos < n; ++pos) {
    if (heap.size() == held_count_) heap.push_back({});
    heap[held_count_++] = {s.distances_[pos], pos};
    std::push_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(held_count_), farther);
  }
  for (;;) {
    // The farthest run: the end of the part in order and the top of the heap.
    double top = kept_ > 0 ? s.distances_[kept_ - 1] : 0.0;
    if (held_count_ > 0) top = std::max(top, heap[0].d);
    std::size_t run = 0;
    double run_weight = 0.0;
    while (run < kept_ && s.distances_[kept_ - 1 - run] == top) {
      run_weight += s.weights_[kept_ - 1 - run];
      ++run;
    }
    const std::size_t on_heap = held_count_;
    while (held_count_ > 0 && heap[0].d == top) {
      std::pop_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(held_count_), farther);
      --held_count_;
      run_weight += s.weights_[heap[held_count_].id];
    }
    const double nearer = held_sum_ - run_weight;
    const double margin = 16.0 * static_cast<double>(roundings_ + n + 1) * 0x1p-53 *
                          std::max(held_peak_, 1.0);
    if (nearer >= 1.0 + margin) {
      kept_ -= run;
      for (std::size_t k = held_count_; k < on_heap; ++k) s.neighbours_[heap[k].id] = SearcherBase::kNone;
      held_sum_ = nearer;
      roundings_ += run + (on_heap - held_count_) + 1;
      continue;
    }
    while (held_count_ < on_heap) {
      ++held_count_;
      std::push_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(held_count_), farther);
    }
    kept_distance_ = top;
    return nearer < 1.0 - margin ? Held::held : Held::to_settle;
  }
}

// While gathering no leaf was cut, so the per-leaf search's list is the
// stable sort of the list as met, and its weight sum that of all of it
// nearest first. While pending, the held units still kept are merged into
// the part in order, and the cut is taken up where they went in.
void TreeSearcherWeighted::settle() {
  SearcherWeighted& s = searcher_;
  const Phase phase = phase_;
  phase_ = Phase::in_order;
  if (phase == Phase::gathering) {
    if (!s.neighbours_.empty()) weight_sum_ = s.cut_from(s.merge_from(0));
    return;
  }
  if (phase != Phase::pending) return;
  std::size_t k = kept_;
  for (std::size_t pos = settled_; pos < s.neighbours_.size(); ++pos) {
    if (s.neighbours_[pos] == SearcherBase::kNone) continue;
    s.neighbours_[k] = s.neighbours_[pos];
    s.distances_[k] = s.distances_[pos];
    s.weights_[k] = s.weights_[pos];
    ++k;
  }
  s.truncate(k);
  held_count_ = 0;
  OVISK_ASSERT(k > 0);
  weight_sum_ = s.cut_from(k > kept_ ? s.merge_from(kept_) : kept_ - 1);
}

void TreeSearcherWeighted::finish() { settle(); }

// One leaf of the per-leaf search: the new units are sorted and merged into
// the list, and the running sums are taken up again where it changed.
void TreeSearcherWeighted::add_and_cut(const NodeLeaf& leaf) {
  struct Policy {
    TreeSearcherWeighted& t;
    std::size_t before;
    bool open() const { return t.weight_sum_ < 1.0; }
    void admit(std::size_t id, double d) { t.admit(id, d); }
    void sort() { before = t.searcher_.merge_from(before); }
    void cut() { t.weight_sum_ = t.searcher_.cut_from(before); }
  } policy{*this, searcher_.neighbours_.size()};
  searcher_.scan_leaf(leaf, policy);
}

}  // namespace ovisk_utils
