/*
 * Runs two pivotal designs that pair units which are nearest neighbours of each other. The shared
 * loop asks a chooser for a pair, hands it to the pivotal step and repeats until at most one unit
 * is undecided. One chooser draws a fresh first unit after a failure; the other walks from
 * neighbour to neighbour and remembers its path between pairs.
 */
#include "ovisk_utils/fp_contract.h"

#include "reference/lpm1_full_queries.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/searcher.h"

namespace reference {

using ovisk_pikset::Container;
using ovisk_pikset::Sample;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::Node;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using ovisk_utils::Searcher;

namespace {

using Pair = std::pair<std::size_t, std::size_t>;

bool lists(std::span<const std::size_t> ids, std::size_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Needs at least two undecided units. Drawing among the first h - 1 entries and swapping a hit on
// id1 for the last entry gives every other unit the same chance with one draw: in (4, 7, 9) with
// id1 = 7, entry 0 gives 4 and entry 1 gives 9.
Pair with_random_partner(Container& c, std::size_t id1) {
  const std::size_t h = c.indices().len();
  const std::size_t id2 = c.indices()[c.draw_below(h - 1)];
  return {id1, id2 == id1 ? c.indices()[h - 1] : id2};
}

// Whether id1 is among the nearest neighbours of `candidate`, by listing them.
bool mutual(Searcher& s, const Node& tree, std::size_t candidate, std::size_t id1) {
  // This overwrites the searcher's neighbour list, so callers copy their candidates out first.
  s.find_neighbours_of_id(tree, candidate);
  return lists(s.neighbours(), id1);
}

class Lpm1 {
 public:
  explicit Lpm1(ovisk_pikset::MatrixView data) : s_(data, 1) {}

  Pair choose(Container& c) {
    if (c.indices().len() == 2) return {c.indices()[0], c.indices()[1]};
    const std::size_t h = c.indices().len();
    std::size_t failures = 0;
    bool scanned = false;
    while (true) {
      const std::size_t id1 = c.indices()[c.draw_below(h)];
      if (keep(c, id1) == 0) return with_random_partner(c, id1);
      if (!cand_.empty()) return {id1, cand_[c.draw_below(cand_.size())]};
      // After h failed draws, a single scan, which uses no randomness, tells whether a mutual pair
      // exists at all. If one does, drawing goes on until it is hit; otherwise the loop could
      // never end, so a random partner is taken.
      if (!scanned && ++failures >= h) {
        scanned = true;
        bool any = false;
        for (const std::size_t id : c.indices().list()) {
          keep(c, id);
          if (!cand_.empty()) {
            any = true;
            break;
          }
        }
        if (!any) return with_random_partner(c, id1);
      }
    }
  }

 private:
  // Returns the neighbour count before filtering, so that 0 means id1 has no neighbours, while an
  // empty cand_ with a positive count means none is mutual.
  std::size_t keep(Container& c, std::size_t id1) {
    s_.find_neighbours_of_id(*c.tree(), id1);
    cand_.assign(s_.neighbours().begin(), s_.neighbours().end());
    const std::size_t m = cand_.size();
    std::size_t j = 0;
    while (j < cand_.size()) {
      if (mutual(s_, *c.tree(), cand_[j], id1)) {
        ++j;
      } else {
        // The last entry moves into slot j and is still untested, so j stays put.
        cand_[j] = cand_.back();
        cand_.pop_back();
      }
    }
    return m;
  }

  Searcher s_;
  std::vector<std::size_t> cand_;
};

class Lpm1s {
 public:
  Lpm1s(ovisk_pikset::MatrixView data, std::size_t population)
      : s_(data, 1), population_(population) {}

  Pair choose(Container& c) {
    if (c.indices().len() == 2) return {c.indices()[0], c.indices()[1]};
    const std::size_t h = c.indices().len();
    while (!stack_.empty() && !c.indices().contains(stack_.back())) stack_.pop_back();
    if (stack_.empty()) stack_.push_back(c.indices()[c.draw_below(h)]);
    std::size_t id1 = stack_.back();
    for (std::size_t steps = 0;; ++steps) {
      s_.find_neighbours_of_id(*c.tree(), id1);
      const std::size_t m = s_.neighbours().size();
      // The step limit ends a walk that finds no mutual pair within h moves.
      if (m == 0 || steps >= h) return with_random_partner(c, id1);
      cand_.assign(s_.neighbours().begin(), s_.neighbours().end());
      std::size_t j = 0;
      std::size_t r = m;
      while (j < r) {
        if (mutual(s_, *c.tree(), cand_[j], id1)) {
          ++j;
        } else {
          // Rejected candidates are moved behind r, not dropped: if none is mutual, the next unit
          // of the walk is drawn from all m.
          std::swap(cand_[j], cand_[r - 1]);
          --r;
        }
      }
      if (r > 0) return {id1, cand_[c.draw_below(r)]};
      if (stack_.size() == population_) {
        stack_.clear();
        stack_.push_back(id1);
      }
      id1 = cand_[c.draw_below(m)];
      stack_.push_back(id1);
    }
  }

 private:
  Searcher s_;
  std::size_t population_;
  std::vector<std::size_t> cand_;
  // Path of the walk, kept between calls. Decided units are popped only once they reach the top,
  // so deeper entries may be stale.
  std::vector<std::size_t> stack_;
};

template <class Pairs>
Result<Sample, SamplingError> run(RandomSource& random, const SampleOptions& options,
                                  Pairs pairs) {
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  while (c.indices().len() > 1) {
    const Pair pair = pairs.choose(c);
    ovisk_pikset::pivotal_step(c, pair.first, pair.second);
  }
  if (!c.decide_last_unit().ok()) ovisk_utils::panic("last unit to be decided");
  return c.take_sorted_sample();
}

}  // namespace

Result<Sample, SamplingError> lpm_1_full_queries(RandomSource& random,
                                                 const SampleOptions& options) {
  // Must come before the dereference of options.spreading below.
  OVISK_TRY(ovisk_pikset::check_spreading_data(options));
  return run(random, options, Lpm1(*options.spreading));
}

Result<Sample, SamplingError> lpm_1s_full_queries(RandomSource& random,
                                                  const SampleOptions& options) {
  OVISK_TRY(ovisk_pikset::check_spreading_data(options));
  return run(random, options, Lpm1s(*options.spreading, options.population_size()));
}

}  // namespace reference
