#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/kd_tree/searcher.h"

#include <algorithm>
#include <cmath>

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
void Searcher::add_nearest(const NodeLeaf& leaf) {
  double rho = neighbours_.empty() ? std::numeric_limits<double>::infinity() : last_distance();
  for (std::size_t k = 0; k < leaf.units.size(); ++k) {
    const std::size_t u = leaf.units[k];
    if (u == excluded_) continue;
    const double d = leaf.distance(k, unit_);
    if (rho > d) {
      clear_list();
      append(u, d);
      rho = d;
    } else if (d == rho) {
      append(u, d);
    }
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

double neighbour_weight(double p_i, double p_j) {
  return p_i + p_j <= 1.0 ? p_j / (1.0 - p_i) : (1.0 - p_j) / p_i;
}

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
  return view.weight_sum();
}

// Squared distances summed in column order as NodeLeaf::distance does, with
// the number of columns fixed at compile time for 1 to 3 (0: read at run time).
template <std::size_t Dims>
void SearcherWeighted::collect_leaf(const NodeLeaf& leaf, double lo2, double r2) {
  const std::size_t size = leaf.units.size();
  if (n_candidates_ + size > candidates_.size())
    candidates_.resize(std::max(2 * candidates_.size(), n_candidates_ + size));
  Candidate* out = candidates_.data() + n_candidates_;
  const std::size_t* units = leaf.units.data();
  const double* x = leaf.coords;
  const double* p = unit_.data();
  const std::size_t excluded = excluded_;
  const std::size_t ncol = Dims ? Dims : leaf.ncol;
  std::size_t kept = 0;
  std::size_t beyond = 0;
  for (std::size_t k = 0; k < size; ++k, x += ncol) {
    double d = 0.0;
    for (std::size_t j = 0; j < ncol; ++j) {
      const double e = x[j] - p[j];
      d += e * e;
    }
    const std::size_t u = units[k];
#if defined(__GNUC__)
    // The probabilities of the units reached are read soon.
    __builtin_prefetch(probabilities_ + u);
#endif
    out[kept] = {d, u};
    // NaN fails the test.
    kept += static_cast<std::size_t>((d <= r2) & (d > lo2) & (u != excluded));
    beyond += static_cast<std::size_t>(!(d <= r2) & (u != excluded));
  }
  n_candidates_ += kept;
  if (beyond > 0) reached_all_ = false;
}

void SearcherWeighted::collect(const Node& node, double lo2, double r2, double box2,
                               double* offsets) {
  if (const NodeLeaf* leaf = node.leaf()) {
    if (recorded_leaves_) recorded_leaves_->push_back(leaf->index);
    switch (unit_.size()) {
      case 1: collect_leaf<1>(*leaf, lo2, r2); break;
      case 2: collect_leaf<2>(*leaf, lo2, r2); break;
      case 3: collect_leaf<3>(*leaf, lo2, r2); break;
      default: collect_leaf<0>(*leaf, lo2, r2); break;
    }
    return;
  }
  const NodeBranch& b = *node.branch();
  const double x = unit_[b.dim];
  const bool go_left = b.goes_left(x);
  collect(go_left ? b.l : b.r, lo2, r2, box2, offsets);
  const double diff = x == b.value ? 0.0 : x - b.value;
  const double old = offsets[b.dim];
  const double far2 = box2 - old * old + diff * diff;
  if (far2 <= r2) {
    offsets[b.dim] = diff;
    collect(go_left ? b.r : b.l, lo2, r2, far2, offsets);
    offsets[b.dim] = old;
  } else {
    reached_all_ = false;
  }
}

// The units within a squared radius r2 are exactly the nearest ones up to r2,
// so once their weights (summed nearest first) reach 1 they hold the result;
// otherwise the units of a wider ring are added. When the kept units have
// distinct distances and finite, non-negative weights whose sum before the
// last unit stays clear of 1 by more than any order of summation can move
// it, the leaf-by-leaf search keeps the same units in the same order with the
// same sum: its intermediate cuts and skips depend only on sums of
// nearest-first prefixes, which such a list determines.
bool SearcherWeighted::run_within_radius(const Node& tree, std::span<const double> probabilities,
                                         double unit_probability, double& weight_sum) {
  far_off_ = false;
  if (radius_guess_ <= 0.0) return false;
  for (const double x : unit_)
    if (!std::isfinite(x)) return false;
  const double ncol = static_cast<double>(unit_.size());
  offsets_.assign(unit_.size(), 0.0);
  // About a quarter more units than the last query kept.
  double lo2 = -1.0;
  double r2 = radius_guess_ * std::pow(1.25, 2.0 / ncol);
  n_candidates_ = 0;
  clear_list();
  probabilities_ = probabilities.data();
  double w = 0.0, before_last = 0.0, last = 0.0;
  // 0: go on; 1: the list is complete; -1: leave the query to the
  // leaf-by-leaf search.
  const auto visit = [&](const Candidate& c) -> int {
    if (!neighbours_.empty()) {
      if (w >= 1.0 && c.d > last) return 1;
      // Ties in distance among the kept units take their order from the
      // leaf-by-leaf search.
      if (!(c.d > last)) return -1;
    }
    const double wi = neighbour_weight(unit_probability, probabilities[c.id]);
    if (!(wi >= 0.0) || !std::isfinite(wi)) return -1;
    append(c.id, c.d, wi);
    before_last = w;
    w += wi;
    last = c.d;
    return 0;
  };
  for (int attempt = 0;; ++attempt) {
    const std::size_t from = n_candidates_;
    reached_all_ = true;
    collect(tree, lo2, r2, 0.0, offsets_.data());
    // The ring's units are all farther than those collected before.
    const int status = visit_in_order(from, lo2 < 0.0 ? 0.0 : lo2, r2, visit);
    if (status < 0) return false;
    // With every unit of the tree listed, weights below 1 keep them all, as
    // the leaf-by-leaf search does when the remaining units weigh less.
    if (status > 0 || w >= 1.0 || reached_all_) break;
    // A radius far off (sparse regions, the last few units of a run) is
    // left to the leaf-by-leaf search.
    if (attempt >= 3) {
      far_off_ = true;
      return false;
    }
    // Grow the area about in proportion to the missing weight.
    const double ratio = w > 0.0 ? std::min(16.0, 1.3 / w) : 16.0;
    lo2 = r2;
    r2 *= std::pow(std::max(ratio, 1.5), 2.0 / ncol);
  }
  const std::size_t cut = neighbours_.size();
  // The largest deviation between two orders of summation of `cut` positive
  // terms whose sum is about 1, with room to spare.
  const double margin =
      4.0 * static_cast<double>(cut + 1) * std::numeric_limits<double>::epsilon();
  if (before_last >= 1.0 - margin) return false;
  if (!std::isfinite(last)) return false;

  if (last > 0.0) radius_guess_ = last;
  weight_sum = w;
  return true;
}

// Units spread evenly in space spread evenly over the ring's volume, so a
// bucket per unit by volume, then a sort of each bucket as it is reached,
// orders them in about linear time; crowded buckets are sorted as a whole.
// The order among equal distances is left to std::sort here: it never
// reaches a result, since a visit that meets a tie among the kept units
// hands the query to the leaf-by-leaf search.
template <class Visit>
int SearcherWeighted::visit_in_order(std::size_t from, double lo2, double r2, Visit visit) {
  const std::size_t m = n_candidates_ - from;
  Candidate* c = candidates_.data() + from;
  const auto by_distance = [](const Candidate& a, const Candidate& b) { return a.d < b.d; };
  if (m <= 32 || !(r2 > lo2)) {
    std::sort(c, c + m, by_distance);
    for (std::size_t k = 0; k < m; ++k)
      if (const int status = visit(c[k])) return status;
    return 0;
  }
  const std::size_t ncol = unit_.size();
  // Volume inside squared radius d, up to a constant: d^(ncol / 2).
  const auto volume = [ncol](double d) {
    switch (ncol) {
      case 1: return std::sqrt(d);
      case 2: return d;
      case 3: return d * std::sqrt(d);
      default: return std::pow(d, 0.5 * static_cast<double>(ncol));
    }
  };
  const double v0 = volume(lo2);
  const double span = volume(r2) - v0;
  const std::size_t buckets = m;
  const double scale = span > 0.0 ? static_cast<double>(buckets) / span : 0.0;
  const auto bucket_of = [&](double d) {
    const double b = (volume(d) - v0) * scale;
    // Rounding may put a unit just outside; NaN cannot occur (d <= r2).
    return b <= 0.0 ? std::size_t{0}
                    : std::min(buckets - 1, static_cast<std::size_t>(b));
  };
  bucket_start_.assign(buckets + 1, 0);
  for (std::size_t k = 0; k < m; ++k) ++bucket_start_[bucket_of(c[k].d) + 1];
  for (std::size_t b = 0; b < buckets; ++b) bucket_start_[b + 1] += bucket_start_[b];
  if (sorted_.size() < m) sorted_.resize(m);
  for (std::size_t k = 0; k < m; ++k) sorted_[bucket_start_[bucket_of(c[k].d)]++] = c[k];
  // bucket_start_[b] is now the end of bucket b.
  std::size_t begin = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t end = bucket_start_[b];
    if (end - begin > 1) {
      if (end - begin <= 16) {
        for (std::size_t i = begin + 1; i < end; ++i) {
          const Candidate x = sorted_[i];
          std::size_t j = i;
          for (; j > begin && x.d < sorted_[j - 1].d; --j) sorted_[j] = sorted_[j - 1];
          sorted_[j] = x;
        }
      } else {
        std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(begin),
                  sorted_.begin() + static_cast<std::ptrdiff_t>(end), by_distance);
      }
    }
    for (std::size_t i = begin; i < end; ++i)
      if (const int status = visit(sorted_[i])) return status;
    begin = end;
  }
  return 0;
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
}

// Admits any unit while the weights are below 1; keeps the shortest
// nearest-first run whose weights reach 1, extended by the units tied with
// its last distance (all of them if it never reaches 1).
void TreeSearcherWeighted::add_neighbours_from_node(const NodeLeaf& leaf) {
  if (searcher_.recorded_leaves_) searcher_.recorded_leaves_->push_back(leaf.index);
  struct Policy {
    TreeSearcherWeighted& t;
    bool open() const { return t.weight_sum_ < 1.0; }
    void admit(std::size_t id, double d) { t.admit(id, d); }
    void sort() {
      SearcherWeighted& s = t.searcher_;
      using Entry = SearcherWeighted::WeightedEntry;
      s.sort_range(0, s.neighbours_.size(),
                   [](const Entry& a, const Entry& b) { return a.d < b.d; });
    }
    void cut() {
      SearcherWeighted& s = t.searcher_;
      const std::vector<double>& d = s.distances_;
      const std::vector<double>& weights = s.weights_;
      double w = weights[0];
      for (std::size_t i = 1; i < d.size(); ++i) {
        if (w >= 1.0 && d[i] > d[i - 1]) {
          s.truncate(i);
          break;
        }
        w += weights[i];
      }
      t.weight_sum_ = w;
    }
  } policy{*this};
  searcher_.scan_leaf(leaf, policy);
}

}  // namespace ovisk_utils
