#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/pivotal_method.h"

#include <algorithm>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

#include "ovisk_utils/kd_tree/nearest_membership.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/utils.h"
#include "ovisk_pikset/rpm_compact.h"

namespace ovisk_pikset {

using ovisk_utils::count_to_float;
using ovisk_utils::err;
using ovisk_utils::expect;
using ovisk_utils::NearestMembership;
using ovisk_utils::Node;
using ovisk_utils::panic;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using ovisk_utils::Searcher;
using ovisk_utils::Status;
using ovisk_utils::Unit;

namespace {

using Pair = std::pair<std::size_t, std::size_t>;

std::size_t draw(Container& c, std::size_t n) { return c.draw_below(n); }

// With exactly two undecided units every variant but the sequential one pairs
// them in list order, without a draw.
bool has_two_left(const Container& c) { return c.indices().len() == 2; }
Pair the_two_left(const Container& c) { return {c.indices()[0], c.indices()[1]}; }

// id1 and a second, distinct undecided unit drawn over all list positions but
// the last; drawing id1's own position gives the last entry instead.
Pair with_random_partner(Container& c, std::size_t id1) {
  const std::size_t h = c.indices().len();
  const std::size_t id2 = c.indices()[draw(c, h - 1)];
  return {id1, id2 == id1 ? c.indices()[h - 1] : id2};
}

// The drivers of the pivotal, correlated Poisson and cube methods have one
// shape: the rule is a plain class whose few operations a concept names, and
// the family's loop is a function template over the rule type, so the calls
// to the rule are resolved at compile time. Here the rule is a pair choice
// (PivotalPairs), the loop run_pairs, and run_design builds the container and
// then the rule, from a factory without arguments.

// A pair choice: the next two undecided units to contest.
template <class Pairs>
concept PivotalPairs = requires(Pairs& pairs, Container& c) {
  { pairs.choose(c) } -> std::same_as<Pair>;
};

// Pairs of undecided units are contested while more than one is left; the
// last one is decided by a single Bernoulli draw.
template <PivotalPairs Pairs>
void run_pairs(Container& c, Pairs& pairs) {
  while (c.indices().len() > 1) {
    const Pair pair = pairs.choose(c);
    pivotal_step(c, pair.first, pair.second);
  }
  expect(c.decide_last_unit(), "last unit to be decided");
}

// The rule is made once the container is built.
template <class MakePairs>
  requires PivotalPairs<std::invoke_result_t<MakePairs&>>
Result<Sample, SamplingError> run_design(RandomSource& random, const SampleOptions& options,
                                         MakePairs make_pairs) {
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  auto pairs = make_pairs();
  run_pairs(c, pairs);
  return c.take_sorted_sample();
}

// ---- pair choices ----------------------------------------------------------

// A random unit and one of its nearest neighbours.
class Lpm2Pairs {
 public:
  explicit Lpm2Pairs(MatrixView data) : searcher_(data, 1) {}

  Pair choose(Container& c) {
    if (has_two_left(c)) return the_two_left(c);
    return choose_at(c, draw(c, c.indices().len()));
  }

  // The pair whose id1 is at `position` of the undecided list, drawn
  // already; more than two units are undecided.
  Pair choose_at(Container& c, std::size_t position) {
    const std::size_t id1 = c.indices()[position];
    searcher_.find_neighbours_of_id(*c.tree(), id1);
    const auto neighbours = searcher_.neighbours();
    // The tree holds every other undecided unit, so only coordinates that are
    // not numbers can leave id1 without a neighbour.
    if (neighbours.empty()) return with_random_partner(c, id1);
    return {id1, neighbours[draw(c, neighbours.size())]};
  }

 private:
  Searcher searcher_;
};

// Whether the nearest neighbours just listed lie at distance 0 from the
// query unit: then each has the query unit among its own nearest neighbours
// (the distance is the same both ways, and nothing is nearer than 0), so the
// check of every candidate would keep them all.
bool at_distance_zero(const Searcher& s) {
  return !s.neighbours().empty() && s.distance_at(0) == 0.0;
}

// Whether a candidate has id1 among its own nearest neighbours: the question
// of both local pivotal methods 1, answered without listing the candidate's
// neighbours (for units tied at one point that list is as long as the tie).
// The checks draw nothing, so every so many of them the host may stop the run.
class MutualCheck {
 public:
  explicit MutualCheck(MatrixView data) : membership_(data) {}

  bool operator()(Container& c, std::size_t candidate, std::size_t id1) {
    if (++since_tick_ == kChecksPerTick) {
      since_tick_ = 0;
      c.tick();
    }
    return membership_.lists(*c.tree(), candidate, id1);
  }

 private:
  static constexpr std::size_t kChecksPerTick = 64;
  NearestMembership membership_;
  std::size_t since_tick_ = 0;
};

// A random unit and one of its nearest neighbours that has it among its own
// nearest neighbours; without such a neighbour the unit is drawn again.
class Lpm1Pairs {
 public:
  explicit Lpm1Pairs(MatrixView data) : searcher_(data, 1), mutual_(data) {
    candidates_.reserve(kCandidateRoom);
  }

  Pair choose(Container& c) {
    if (has_two_left(c)) return the_two_left(c);
    const std::size_t h = c.indices().len();
    std::size_t failures = 0;
    bool scanned = false;
    while (true) {
      const std::size_t id1 = c.indices()[draw(c, h)];
      if (keep_mutual_candidates(c, id1) == 0) return with_random_partner(c, id1);
      if (!candidates_.empty()) return {id1, candidates_[draw(c, candidates_.size())]};
      // Finite data always hold a mutual pair (the closest two undecided
      // units), so the redraws end. Coordinates that are not numbers can break
      // that: after as many failures as units, one scan (no draws) looks for a
      // mutual pair, and without one id1 takes a random partner.
      if (!scanned && ++failures >= h) {
        scanned = true;
        if (!has_mutual_pair(c)) return with_random_partner(c, id1);
      }
    }
  }

 private:
  // candidates_ = the nearest neighbours of id1 that have id1 among their own
  // nearest neighbours; a dropped candidate is replaced by the last one.
  // Returns id1's neighbour count before filtering.
  std::size_t keep_mutual_candidates(Container& c, std::size_t id1) {
    searcher_.find_neighbours_of_id(*c.tree(), id1);
    const auto neighbours = searcher_.neighbours();
    candidates_.assign(neighbours.begin(), neighbours.end());
    if (at_distance_zero(searcher_)) return neighbours.size();
    std::size_t j = 0;
    while (j < candidates_.size()) {
      if (mutual_(c, candidates_[j], id1)) {
        ++j;
      } else {
        candidates_[j] = candidates_.back();
        candidates_.pop_back();
      }
    }
    return neighbours.size();
  }

  // Draws nothing: a chance to stop at every unit.
  bool has_mutual_pair(Container& c) {
    for (const std::size_t id : c.indices().list()) {
      c.tick();
      keep_mutual_candidates(c, id);
      if (!candidates_.empty()) return true;
    }
    return false;
  }

  Searcher searcher_;
  MutualCheck mutual_;
  std::vector<std::size_t> candidates_;
};

// Mutual nearest neighbours found by walking from a unit to one of its
// nearest neighbours until the current unit has a mutual one. The walk's
// history survives from one pair to the next.
class Lpm1sPairs {
 public:
  Lpm1sPairs(MatrixView data, std::size_t population)
      : searcher_(data, 1), mutual_(data), population_(population) {
    candidates_.reserve(kCandidateRoom);
    // The stack is reset once it holds a whole population, so it never grows
    // beyond that.
    stack_.reserve(population);
  }

  Pair choose(Container& c) {
    if (has_two_left(c)) return the_two_left(c);
    const std::size_t h = c.indices().len();
    while (!stack_.empty() && !c.indices().contains(stack_.back())) stack_.pop_back();
    if (stack_.empty()) stack_.push_back(c.indices()[draw(c, h)]);
    std::size_t id1 = stack_.back();
    // Each step of the walk strictly shortens the distance to the nearest
    // neighbour, so finite data visit no unit twice and the walk ends within
    // h steps; the step limit and the empty-list case only catch coordinates
    // that are not numbers.
    for (std::size_t steps = 0;; ++steps) {
      searcher_.find_neighbours_of_id(*c.tree(), id1);
      const auto neighbours = searcher_.neighbours();
      const std::size_t m = neighbours.size();
      if (m == 0 || steps >= h) return with_random_partner(c, id1);
      candidates_.assign(neighbours.begin(), neighbours.end());
      // Mutual candidates gather at the front, the others behind them in the
      // order the exchanges leave them.
      std::size_t j = 0;
      std::size_t r = m;
      if (at_distance_zero(searcher_)) j = m;
      while (j < r) {
        if (mutual_(c, candidates_[j], id1)) {
          ++j;
        } else {
          std::swap(candidates_[j], candidates_[r - 1]);
          --r;
        }
      }
      if (r > 0) return {id1, candidates_[draw(c, r)]};
      if (stack_.size() == population_) {
        stack_.clear();
        stack_.push_back(id1);
      }
      id1 = candidates_[draw(c, m)];
      stack_.push_back(id1);
    }
  }

 private:
  Searcher searcher_;
  MutualCheck mutual_;
  std::size_t population_;
  std::vector<std::size_t> candidates_;
  std::vector<std::size_t> stack_;
};

// Two distinct random undecided units.
struct RandomPairs {
  Pair choose(Container& c) {
    if (has_two_left(c)) return the_two_left(c);
    const std::size_t id1 = c.indices()[draw(c, c.indices().len())];
    return with_random_partner(c, id1);
  }
};

// The holder a keeps meeting the next undecided id b; when the holder is
// decided, the challenger takes its place.
class SequentialPairs {
 public:
  explicit SequentialPairs(std::size_t population) : population_(population) {}

  Pair choose(Container& c) {
    const auto& undecided = c.indices();
    if (!undecided.contains(a_)) {
      a_ = b_;
      while (!undecided.contains(a_)) step_forward(a_);
      b_ = a_ + 1;
    }
    while (!undecided.contains(b_)) step_forward(b_);
    return {a_, b_};
  }

 private:
  void step_forward(std::size_t& id) const {
    if (++id >= population_) panic("spm looped past last unit");
  }

  std::size_t population_;
  std::size_t a_ = 0;
  std::size_t b_ = 1;
};

}  // namespace

void pivotal_step(Container& c, std::size_t id1, std::size_t id2) {
  const double u = c.draw_uniform();
  const auto [p1, p2] = contest(u, c.probability(id1), c.probability(id2));
  c.set_probability(id1, p1);
  expect(c.decide_unit(id1), "id1 to update");
  c.set_probability(id2, p2);
  expect(c.decide_unit(id2), "id2 to update");
}

Status<SamplingError> check_spreading_data(const SampleOptions& options) {
  if (!options.spreading) return err(InputError::is_none());
  const std::size_t rows = options.spreading->nrow();
  if (rows != options.population_size())
    return err(InputError::invalid_size(rows, options.population_size()));
  return Unit{};
}

Result<Sample, SamplingError> lpm_1(RandomSource& random, const SampleOptions& options) {
  OVISK_TRY(check_spreading_data(options));
  return run_design(random, options, [&] { return Lpm1Pairs(*options.spreading); });
}

Result<Sample, SamplingError> lpm_1s(RandomSource& random, const SampleOptions& options) {
  OVISK_TRY(check_spreading_data(options));
  return run_design(random, options, [&] {
    return Lpm1sPairs(*options.spreading, options.population_size());
  });
}

// The pair loop of the local pivotal method 2 for a whole population, with
// the next pair's first draw made as soon as a contest is settled, before its
// decided units leave the undecided set and the tree: nothing else draws in
// between, so the draws are the same, and the unit at the drawn place (read
// again once the decided units have left) can be asked for while they
// leave. The pairs and the sample are those of run_pairs with Lpm2Pairs
// (tests/core/reference/lpm2_as_written.cpp is the loop as written).
//
// The next id1 is known while the decided units leave, so its query is asked
// for ahead, in steps that each wait for the last: its row, its probability
// and the place of its hint; the hint; then what the hint names (its leaf
// with the leaf's units and coordinates, and the branches above it). By the
// time the query starts, its first reads are on their way.
void run_lpm2(Container& c, MatrixView data) {
  Lpm2Pairs pairs(data);
  c.make_query_hints();
  const Node& tree = *c.tree();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t drawn = kNone;  // the next id1's place, when already drawn
  std::size_t next = kNone;   // the unit there when drawn
  while (c.indices().len() > 1) {
    const std::size_t h = c.indices().len();
    const Pair pair = drawn == kNone ? pairs.choose(c) : pairs.choose_at(c, drawn);
    drawn = kNone;
    const auto [id1, id2] = pair;
    const double u = c.draw_uniform();
    const auto [p1, p2] = contest(u, c.probability(id1), c.probability(id2));
    c.set_probability(id1, p1);
    c.set_probability(id2, p2);
    const auto decided = [&](std::size_t id) {
      return c.probabilities().is_one(id) || c.probabilities().is_zero(id);
    };
    const std::size_t left = h - (decided(id1) ? 1 : 0) - (decided(id2) ? 1 : 0);
    // With more than two units left, the next pair starts with this draw.
    if (left > 2) {
      drawn = draw(c, left);
      // The unit there now is the next id1 unless a decided unit's place
      // is taken by the last one; asking for it changes nothing either way.
      next = c.indices()[drawn];
      tree.prefetch_row(next);
      c.prefetch_probability(next);
      tree.prefetch_hint_place(next);
    }
    expect(c.decide_unit(id1), "id1 to update");
    if (drawn != kNone) tree.prefetch_hint(next);
    expect(c.decide_unit(id2), "id2 to update");
    if (drawn != kNone) tree.prefetch_query(next);
  }
  expect(c.decide_last_unit(), "last unit to be decided");
}

Result<Sample, SamplingError> lpm_2(RandomSource& random, const SampleOptions& options) {
  OVISK_TRY(check_spreading_data(options));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  run_lpm2(c, *options.spreading);
  return c.take_sorted_sample();
}

Result<Sample, SamplingError> rpm(RandomSource& random, const SampleOptions& options) {
  // Spreading data are none of this design's business, but the container
  // checks them and builds their tree, with the errors that can bring.
  if (options.spreading) return rpm_reference(random, options);
  OVISK_TRY(ovisk_utils::Probabilities::check_eps(options.eps));
  return rpm_compact(random, options.probabilities, options.eps);
}

Result<Sample, SamplingError> rpm_reference(RandomSource& random, const SampleOptions& options) {
  return run_design(random, options, [] { return RandomPairs{}; });
}

Result<Sample, SamplingError> spm(RandomSource& random, const SampleOptions& options) {
  return run_design(random, options, [&] { return SequentialPairs(options.population_size()); });
}

Result<std::vector<Sample>, SamplingError> hierarchical_lpm_2(RandomSource& random,
                                                              const SampleOptions& options,
                                                              std::span<const std::size_t> sizes) {
  if (sizes.empty()) return err(InputError::is_empty());
  std::size_t total = 0;
  for (const std::size_t s : sizes) total += s;
  if (sizes.size() == 1) {
    auto sample = lpm_2(random, options);
    if (!sample.ok()) return sample.take_error();
    if (sample->size() != total) return err(InputError::invalid_size(sample->size(), total));
    std::vector<Sample> groups;
    groups.push_back(std::move(sample).value());
    return groups;
  }

  // ---- the whole sample: one local pivotal run -----------------------------
  OVISK_TRY(check_spreading_data(options));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  Lpm2Pairs pairs(*options.spreading);
  run_pairs(c, pairs);
  // A wide eps decides units without a draw, and the sample can then miss
  // the sum of the sizes; no group is drawn from such a sample.
  if (c.sample().size() != total) return err(InputError::invalid_size(c.sample().size(), total));

  // M, the units not yet given to a group, by id.
  const std::size_t n = options.population_size();
  std::vector<char> remaining(n, 0);
  std::size_t remaining_count = 0;
  for (const std::size_t id : c.sample()) {
    remaining[id] = 1;
    ++remaining_count;
  }

  // ---- the groups: each a local pivotal run over M -------------------------
  // The same tree serves every run: M's units go back into the leaves whose
  // cells hold them and leave again as they are decided.
  std::vector<Sample> groups;
  groups.reserve(sizes.size());
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    if (sizes[i] == 0) {
      groups.emplace_back();
      continue;
    }
    if (!c.indices().is_empty()) panic("group run to start with no undecided unit");
    c.clear_sample();
    const double p = count_to_float(sizes[i]) / count_to_float(remaining_count);
    for (std::size_t id = 0; id < n; ++id) {
      if (remaining[id]) {
        c.set_probability(id, p);
        expect(c.indices_mut().insert(id), "unit to be undecided again");
        if (!c.return_to_tree(id)) panic("unit to be reinserted in the tree");
      } else {
        c.set_probability(id, 0.0);
      }
    }
    run_pairs(c, pairs);
    // The same holds for each group, whose units reach 0 or 1 within eps.
    if (c.sample().size() != sizes[i])
      return err(InputError::invalid_size(c.sample().size(), sizes[i]));
    Sample group = c.sample();
    std::sort(group.begin(), group.end());
    for (const std::size_t id : group) remaining[id] = 0;
    remaining_count -= group.size();
    groups.push_back(std::move(group));
  }

  Sample last;
  last.reserve(remaining_count);
  for (std::size_t id = 0; id < n; ++id)
    if (remaining[id]) last.push_back(id);
  groups.push_back(std::move(last));
  return groups;
}

}  // namespace ovisk_pikset
