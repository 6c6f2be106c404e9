// The radius search of SearcherWeighted: the units within a guessed radius
// of the query point, collected from the tree cell by cell and visited
// nearest first, in place of the leaf-by-leaf search of
// TreeSearcherWeighted (run_reference).
//
// Contract: whenever run_within_radius answers (returns true), its list is
// the leaf-by-leaf search's list bit for bit: the same units in the same
// order, with the same distances, weights and weight sum; the query draws no
// uniform, so the designs that use it (scps, lcps) draw the same uniforms in
// the same order and the same sample. Whenever that cannot be vouched for
// (ties in distance among the kept units, a sum before the last unit within
// roundoff of 1, weights or coordinates that are not finite, a radius far
// off), it returns false and the leaf-by-leaf search answers. Proved by
// SearcherProperty.RadiusSearchMatchesLeafByLeafSearchBitForBit (against the
// leaf-by-leaf search alone) and by the pinned scps and lcps samples of
// GoldenSpatial, GoldenSmallProb, GoldenSamples.LocallyCorrelatedPoisson and
// tests/testthat/test-golden-samples.R.
#include "ovisk_utils/fp_contract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"

namespace ovisk_utils {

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

}  // namespace ovisk_utils
