// The kept radii of the locally correlated Poisson design (VariantLocal).
//
// Contract: VariantLocal selects, at every decision, exactly the unit that
// querying every undecided unit would select (reference::LcpsFullScan in the
// core tests): the same candidates in the same undecided-list order, the same
// one integer draw among them (or, with LocalTies::SmallestId, the smallest
// id of the same candidates), so the same uniforms in the same order and the
// same sample, bit for bit. Its receivers get the same probabilities as in
// VariantSpatial's update, whose query it does not change. Proved by
// LocalCorrelatedPoisson.KeptRadiiSelectAsTheFullScan (step by step against
// the full scan, with ties, duplicates and coordinates that are not numbers)
// and its ties-by-id form KeptRadiiWithTiesByIdSelectAsTheFullScan,
// LocalCorrelatedPoisson.NeighbourhoodsBeyondTheirRoomAreQueriedAgain and
// GoldenSmallProb.LcpsWithLittleRoomForNeighbourhoods (the same samples with
// little room for kept neighbourhoods), and the pinned samples of
// GoldenSamples.LocallyCorrelatedPoisson, GoldenSmallProb.LcpsSmallProbabilities
// and tests/testthat/test-golden-samples.R.
#include "ovisk_utils/fp_contract.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/utils.h"
#include "ovisk_pikset/correlated_poisson.h"

namespace ovisk_pikset {

using ovisk_utils::count_to_float;

namespace {

constexpr std::size_t kNotInHeap = std::numeric_limits<std::size_t>::max();

}  // namespace

VariantLocal::VariantLocal(MatrixView data, std::size_t kept_bytes, LocalTies ties)
    : VariantSpatial(data, false),
      ties_(ties),
      kept_(data.nrow(), kept_bytes / sizeof(Near)),
      near_leaves_(data.nrow()) {
  candidates_.reserve(kCandidateRoom);
  const std::size_t n = data.nrow();
  candidates_.reserve(n);
  weights_.assign(n, 0.0);
  radius_.assign(n, 0.0);
  heap_.reserve(n);
  heap_position_.assign(n, kNotInHeap);
  unbounded_listed_.assign(n, 0);
  unbounded_flag_.assign(n, 0);
  around_.assign(data.ncol(), 0.0);
  offsets_.assign(data.ncol(), 0.0);
  marked_.assign(n, 0);
  near_.assign(n, 0);
  in_near_cut_.assign(n, 0);
  to_query_.reserve(n);
  near_cut_.reserve(n);
  stack_.reserve(n);
  // Adding up to n weights of at most 1 each, in any order, moves a sum
  // near 1 by less than n units of roundoff; this is a safe multiple of it.
  tolerance_ = 8.0 * (count_to_float(n) + 1.0) * std::numeric_limits<double>::epsilon();
}

std::optional<std::size_t> VariantLocal::select_unit(Container& c) {
  const auto& undecided = c.indices();
  const std::size_t h = undecided.len();
  if (h == 0) return std::nullopt;
  if (h == 1) return undecided[0];
  if (h == 2) return pick(c, undecided.list());
  return select_from_kept(c);
}

template <class Ids>
std::size_t VariantLocal::pick(Container& c, const Ids& among) {
  if (ties_ == LocalTies::SmallestId) {
    std::size_t smallest = among[0];
    for (std::size_t k = 1; k < among.size(); ++k) smallest = std::min(smallest, among[k]);
    return smallest;
  }
  return among[c.draw_below(among.size())];
}

// A unit's query depends on its own probability and, through the kept
// neighbourhood, on the units within its radius and their probabilities:
// units farther out are passed over or cut, whatever they are. So a radius
// stays valid until the unit itself receives, or a unit of its neighbourhood
// is decided or receives. Units only ever leave the tree, so no unit can
// enter a neighbourhood from outside without one of these events. Every
// unit that a decision changes lies within the spreading radius of the
// decided unit, so a unit farther from it than its own radius and that one
// together keeps its radius (mark_around).
//
// Then the kept neighbourhood still lists every undecided unit within its
// last distance, so the new radius is found in it as long as its current
// weights still reach 1 there; only otherwise is the unit queried again.
//
// The one thing farther units can change is the order in which a query
// meets (and adds up the weights of) its units: a removal reorders a leaf,
// and leaves are met as the pruning allows. The radius is the first distance
// at which the running sum of the weights reaches 1, so another order can
// move it only when a sum at the end of a run of equal distances lies within
// roundoff of 1 (see near_the_cut). For such units the query's result is
// kept only while every leaf it read is as it was (no unit has left it or
// received in it): the leaf-by-leaf search then meets the same units in the
// same order and prunes alike.
std::optional<std::size_t> VariantLocal::select_from_kept(Container& c) {
  const auto& undecided = c.indices();
  if (!keeping_) start_keeping(c);
  std::size_t still_near = 0;
  for (const std::size_t v : near_cut_) {
    if (undecided.contains(v) && near_[v]) {
      if (leaves_unchanged(v)) {
        near_cut_[still_near++] = v;
        continue;
      }
      mark(v);
    }
    in_near_cut_[v] = 0;
  }
  near_cut_.resize(still_near);
  for (const std::size_t v : to_query_) {
    marked_[v] = 0;
    if (!undecided.contains(v)) continue;
    c.tick();
    update_radius(c, v, !near_[v]);
  }
  to_query_.clear();

  if (heap_.empty()) return pick(c, undecided.list());
  // The units at the smallest radius form a subtree at the heap's root.
  const double smallest = radius_[heap_[0]];
  candidates_.clear();
  stack_.clear();
  stack_.push_back(0);
  while (!stack_.empty()) {
    const std::size_t k = stack_.back();
    stack_.pop_back();
    candidates_.push_back(heap_[k]);
    for (std::size_t child = 2 * k + 1; child <= 2 * k + 2 && child < heap_.size(); ++child)
      if (radius_[heap_[child]] == smallest) stack_.push_back(child);
  }
  std::sort(candidates_.begin(), candidates_.end(), [&](std::size_t a, std::size_t b) {
    return undecided.position(a) < undecided.position(b);
  });
  return pick(c, candidates_);
}

void VariantLocal::update_neighbours(Container& c, std::size_t id, double probability,
                                     double surplus) {
  const bool spreads = !c.indices().is_empty();
  if (keeping_) {
    // The spreading query reads the decided unit's leaf and those of all
    // receivers.
    visited_.clear();
    searcher_.record_leaves(&visited_);
  }
  VariantSpatial::update_neighbours(c, id, probability, surplus);
  if (!keeping_) return;
  searcher_.record_leaves(nullptr);
  for (const std::size_t leaf : visited_) ++leaf_version_[leaf];
  forget(id);
  if (!spreads) return;
  mark_around(c, id);
  // Every listed unit has received (possibly nothing); some are decided now.
  for (const std::size_t r : searcher_.neighbours()) {
    if (c.indices().contains(r))
      mark(r);
    else
      forget(r);
  }
}

void VariantLocal::forget(std::size_t u) {
  heap_erase(u);
  kept_.release(u);
  near_leaves_.release(u);
}

void VariantLocal::mark_around(const Container& c, std::size_t id) {
  const auto listed = searcher_.neighbours();
  const double spread = listed.empty() ? 0.0 : searcher_.distance_at(listed.size() - 1);
  std::size_t still = 0;
  for (const std::size_t v : unbounded_) {
    if (c.indices().contains(v) && unbounded_flag_[v]) {
      mark(v);
      unbounded_[still++] = v;
    } else {
      unbounded_listed_[v] = 0;
    }
  }
  unbounded_.resize(still);
  if (heap_.empty()) return;
  if (bound_age_ > heap_.size()) {
    radius_bound_ = 0.0;
    for (const std::size_t v : heap_) radius_bound_ = std::max(radius_bound_, radius_[v]);
    bound_age_ = 0;
  }
  c.tree()->row_into(id, around_);
  spread_root_ = std::sqrt(spread);
  // A unit v is changed only when a receiver u lies within its radius r_v,
  // and every receiver lies within the spreading radius s of the decided
  // unit: then |v - id| <= sqrt(r_v) + sqrt(s). The squares carry a margin
  // far beyond the roundoff of the distances.
  const double reach = (std::sqrt(radius_bound_) + spread_root_) * (1.0 + 1e-6);
  reach2_ = reach * reach;
  bool finite = std::isfinite(reach2_);
  for (const double x : around_) finite = finite && std::isfinite(x);
  if (!finite) {
    for (const std::size_t v : heap_) mark(v);
    return;
  }
  std::fill(offsets_.begin(), offsets_.end(), 0.0);
  mark_within(*c.tree(), 0.0, offsets_.data());
}

void VariantLocal::mark_within(const ovisk_utils::Node& node, double box2, double* offsets) {
  const double* q = around_.data();
  if (const ovisk_utils::NodeLeaf* leaf = node.leaf()) {
    const std::size_t ncol = leaf->ncol;
    const double* x = leaf->coords;
    for (std::size_t k = 0; k < leaf->units.size(); ++k, x += ncol) {
      double d = 0.0;
      for (std::size_t j = 0; j < ncol; ++j) {
        const double e = x[j] - q[j];
        d += e * e;
      }
      if (!(d <= reach2_)) continue;
      const std::size_t u = leaf->units[k];
      if (heap_position_[u] == kNotInHeap) continue;
      const double r = (std::sqrt(radius_[u]) + spread_root_) * (1.0 + 1e-6);
      if (d <= r * r) mark(u);
    }
    return;
  }
  const ovisk_utils::NodeBranch& b = *node.branch();
  const double x = q[b.dim];
  const bool go_left = b.goes_left(x);
  mark_within(go_left ? b.l : b.r, box2, offsets);
  const double diff = x == b.value ? 0.0 : x - b.value;
  const double old = offsets[b.dim];
  const double far2 = box2 - old * old + diff * diff;
  if (far2 <= reach2_) {
    offsets[b.dim] = diff;
    mark_within(go_left ? b.r : b.l, far2, offsets);
    offsets[b.dim] = old;
  }
}

void VariantLocal::start_keeping(const Container& c) {
  keeping_ = true;
  leaf_version_.assign(c.tree()->leaf_count(), 0);
  for (const std::size_t v : c.indices().list()) mark(v);
}

void VariantLocal::update_radius(const Container& c, std::size_t v, bool may_use_kept) {
  if (may_use_kept) {
    if (const std::optional<double> radius = radius_from_kept(c, v)) {
      heap_set(v, *radius);
      return;
    }
  }
  query(c, v);
}

std::optional<double> VariantLocal::radius_from_kept(const Container& c, std::size_t v) {
  // A neighbourhood that did not fit is queried again.
  if (kept_.size(v) == 0) return std::nullopt;
  const std::span<Near> kept = kept_.items(v);
  const std::size_t len = kept.size();
  const auto& undecided = c.indices();
  const double p = c.probability(v);
  // Decided units leave the list as far as it is read: [0, to) holds the
  // undecided entries read so far, in order, and [read, len) is unread.
  std::size_t to = 0;
  std::size_t read = 0;
  const auto next = [&] {
    while (read < len && !undecided.contains(kept[read].unit)) ++read;
    if (read == len) return false;
    kept[to++] = kept[read++];
    return true;
  };
  double sum = 0.0;
  bool more = next();
  while (more) {
    const std::size_t k = to - 1;
    weights_[k] = ovisk_utils::neighbour_weight(p, c.probability(kept[k].unit));
    sum += weights_[k];
    more = next();
    if (sum >= 1.0 && (!more || kept[to - 1].distance != kept[k].distance)) {
      // The unread part stays as it is, behind the entries read.
      if (to != read) std::copy(kept.begin() + static_cast<std::ptrdiff_t>(read), kept.end(),
                                kept.begin() + static_cast<std::ptrdiff_t>(to));
      kept_.truncate(v, to + (len - read));
      if (near_the_cut(
              k + 1, [&](std::size_t j) { return kept[j].distance; },
              [&](std::size_t j) { return weights_[j]; }))
        return std::nullopt;
      return kept[k].distance;
    }
  }
  kept_.truncate(v, to);
  // The weights no longer reach 1 within the kept distance.
  return std::nullopt;
}

void VariantLocal::query(const Container& c, std::size_t v) {
  searcher_.set_ticker(&c.random_source());
  searcher_.find_neighbours_of_id(*c.tree(), c.probabilities().prob, v, c.probability(v));
  searcher_.set_ticker(nullptr);
  const auto neighbours = searcher_.neighbours();
  near_[v] = 0;
  if (neighbours.empty()) {
    // Only coordinates that are not numbers leave a unit without neighbours,
    // and it stays so: units only leave the tree.
    kept_.clear(v);
    unbounded_flag_[v] = 0;
    heap_erase(v);
    return;
  }
  listed_.clear();
  for (std::size_t k = 0; k < neighbours.size(); ++k)
    listed_.push_back({neighbours[k], searcher_.distance_at(k)});
  // When the room for kept neighbourhoods is used up, v keeps none.
  kept_.assign(v, listed_);
  const bool near = near_the_cut(
      neighbours.size(), [&](std::size_t j) { return searcher_.distance_at(j); },
      [&](std::size_t j) { return searcher_.weight_at(j); });
  heap_set(v, searcher_.distance_at(neighbours.size() - 1));
  if (!near) return;
  near_[v] = 1;
  if (!in_near_cut_[v]) {
    in_near_cut_[v] = 1;
    near_cut_.push_back(v);
  }
  record_leaves_of(c, v);
}

void VariantLocal::record_leaves_of(const Container& c, std::size_t v) {
  // The same query again (it returns the same), by the leaf-by-leaf search.
  visited_.clear();
  searcher_.record_leaves(&visited_);
  searcher_.set_reference_only(true);
  searcher_.set_ticker(&c.random_source());
  searcher_.find_neighbours_of_id(*c.tree(), c.probabilities().prob, v, c.probability(v));
  searcher_.set_ticker(nullptr);
  searcher_.set_reference_only(false);
  searcher_.record_leaves(nullptr);
  near_leaves_.clear(v);
  for (const std::size_t leaf : visited_) near_leaves_.push(v, {leaf, leaf_version_[leaf]});
}

bool VariantLocal::leaves_unchanged(std::size_t v) const {
  for (const LeafSeen& seen : near_leaves_.items(v))
    if (leaf_version_[seen.leaf] != seen.version) return false;
  return true;
}

template <class Distance, class Weight>
bool VariantLocal::near_the_cut(std::size_t len, Distance distance, Weight weight) const {
  auto run_ends = [&](std::size_t k) { return k + 1 == len || distance(k + 1) != distance(k); };
  // Whether some run of equal distances holds unequal weights, whose sum
  // then depends on the order the query met them in.
  bool mixed = false;
  for (std::size_t k = 0; k + 1 < len && !mixed; ++k)
    mixed = !run_ends(k) && weight(k + 1) != weight(k);
  double sum = 0.0;
  bool equal_so_far = true;
  for (std::size_t k = 0; k < len; ++k) {
    sum += weight(k);
    equal_so_far = equal_so_far && weight(k) == weight(0);
    if (!run_ends(k)) continue;
    // With runs of equal weights the sums at the ends of runs are the same
    // in every query; only a sum just below 1 is at risk then: a query that
    // adds the same weights in the order it meets them may reach 1 there and
    // stop looking for the units of the next run. Copies of one weight add
    // up to the same sum in any order, so such a sum is safe while all
    // weights up to it are equal. With mixed runs any sum close to 1 is at
    // risk.
    if (mixed ? !(std::abs(sum - 1.0) > tolerance_)
              : (!equal_so_far && sum < 1.0 && sum >= 1.0 - tolerance_))
      return true;
  }
  return false;
}

void VariantLocal::mark(std::size_t v) {
  if (marked_[v]) return;
  marked_[v] = 1;
  to_query_.push_back(v);
}

void VariantLocal::place(std::size_t k, std::size_t v) {
  heap_[k] = v;
  heap_position_[v] = k;
}

void VariantLocal::sift_up(std::size_t k) {
  const std::size_t v = heap_[k];
  const double r = radius_[v];
  while (k > 0) {
    const std::size_t parent = (k - 1) / 2;
    if (!(r < radius_[heap_[parent]])) break;
    place(k, heap_[parent]);
    k = parent;
  }
  place(k, v);
}

void VariantLocal::sift_down(std::size_t k) {
  const std::size_t v = heap_[k];
  const double r = radius_[v];
  const std::size_t n = heap_.size();
  while (true) {
    std::size_t child = 2 * k + 1;
    if (child >= n) break;
    if (child + 1 < n && radius_[heap_[child + 1]] < radius_[heap_[child]]) ++child;
    if (!(radius_[heap_[child]] < r)) break;
    place(k, heap_[child]);
    k = child;
  }
  place(k, v);
}

void VariantLocal::heap_set(std::size_t v, double radius) {
  // The full scan starts from the largest finite distance, so a unit whose
  // radius is infinite is never among its candidates.
  if (!(radius <= std::numeric_limits<double>::max())) {
    heap_erase(v);
    unbounded_flag_[v] = 1;
    if (!unbounded_listed_[v]) {
      unbounded_listed_[v] = 1;
      unbounded_.push_back(v);
    }
    return;
  }
  unbounded_flag_[v] = 0;
  radius_[v] = radius;
  radius_bound_ = std::max(radius_bound_, radius);
  ++bound_age_;
  const std::size_t k = heap_position_[v];
  if (k == kNotInHeap) {
    heap_.push_back(v);
    heap_position_[v] = heap_.size() - 1;
    sift_up(heap_.size() - 1);
    return;
  }
  sift_up(k);
  sift_down(heap_position_[v]);
}

void VariantLocal::heap_erase(std::size_t v) {
  const std::size_t k = heap_position_[v];
  if (k == kNotInHeap) return;
  heap_position_[v] = kNotInHeap;
  const std::size_t last = heap_.back();
  heap_.pop_back();
  if (k == heap_.size()) return;
  place(k, last);
  sift_up(k);
  sift_down(heap_position_[last]);
}

}  // namespace ovisk_pikset
