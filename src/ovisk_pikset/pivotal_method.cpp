#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/pivotal_method.h"

#include <algorithm>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/utils.h"

namespace ovisk_pikset {

using ovisk_utils::count_to_float;
using ovisk_utils::err;
using ovisk_utils::expect;
using ovisk_utils::Node;
using ovisk_utils::panic;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using ovisk_utils::Searcher;
using ovisk_utils::Status;
using ovisk_utils::Unit;

namespace {

using Pair = std::pair<std::size_t, std::size_t>;

// The probabilities of the pair (p1, p2) after their contest with the uniform
// u: at least one of them is 0 or 1.
std::pair<double, double> contest(double u, double p1, double p2) {
  const double s = p1 + p2;
  if (s > 1.0) {
    // One of the two reaches 1, the other keeps the excess.
    if (1.0 - p2 > u * (2.0 - s)) return {1.0, s - 1.0};
    return {s - 1.0, 1.0};
  }
  // One of the two falls to 0, the other takes the whole sum.
  if (p2 > u * s) return {0.0, s};
  return {s, 0.0};
}

bool lists(std::span<const std::size_t> ids, std::size_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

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
    const std::size_t id1 = c.indices()[draw(c, c.indices().len())];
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

// A random unit and one of its nearest neighbours that has it among its own
// nearest neighbours; without such a neighbour the unit is drawn again.
class Lpm1Pairs {
 public:
  explicit Lpm1Pairs(MatrixView data) : searcher_(data, 1) { candidates_.reserve(kCandidateRoom); }

  Pair choose(Container& c) {
    if (has_two_left(c)) return the_two_left(c);
    const std::size_t h = c.indices().len();
    std::size_t failures = 0;
    bool scanned = false;
    while (true) {
      const std::size_t id1 = c.indices()[draw(c, h)];
      if (keep_mutual_candidates(*c.tree(), id1) == 0) return with_random_partner(c, id1);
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
  std::size_t keep_mutual_candidates(const Node& tree, std::size_t id1) {
    searcher_.find_neighbours_of_id(tree, id1);
    const auto neighbours = searcher_.neighbours();
    candidates_.assign(neighbours.begin(), neighbours.end());
    std::size_t j = 0;
    while (j < candidates_.size()) {
      searcher_.find_neighbours_of_id(tree, candidates_[j]);
      if (lists(searcher_.neighbours(), id1)) {
        ++j;
      } else {
        candidates_[j] = candidates_.back();
        candidates_.pop_back();
      }
    }
    return neighbours.size();
  }

  bool has_mutual_pair(const Container& c) {
    for (const std::size_t id : c.indices().list()) {
      keep_mutual_candidates(*c.tree(), id);
      if (!candidates_.empty()) return true;
    }
    return false;
  }

  Searcher searcher_;
  std::vector<std::size_t> candidates_;
};

// Mutual nearest neighbours found by walking from a unit to one of its
// nearest neighbours until the current unit has a mutual one. The walk's
// history survives from one pair to the next.
class Lpm1sPairs {
 public:
  Lpm1sPairs(MatrixView data, std::size_t population)
      : searcher_(data, 1), population_(population) {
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
      while (j < r) {
        searcher_.find_neighbours_of_id(*c.tree(), candidates_[j]);
        if (lists(searcher_.neighbours(), id1)) {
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

// ---- random pivotal method: the compact loop --------------------------------

// The uniform stream of a run, with room to draw some uniforms before they
// are used. Taken in order, the uniforms are the source's own, one for one.
class UniformsAhead {
 public:
  static constexpr std::size_t kRoom = 64;

  explicit UniformsAhead(RandomSource& random) : random_(random) {}

  double uniform() {
    if (taken_ == drawn_) {
      ++taken_;
      ++drawn_;
      return random_.uniform();
    }
    return waiting_[taken_++ % kRoom];
  }
  // The same integers as RandomSource::integer_below, from this stream.
  std::size_t integer_below(std::size_t n) {
    const Attempt& a = attempts_[taken_ % kRoom];
    if (a.at == taken_ && a.n == n && a.k) {
      taken_ += 2;
      return *a.k;
    }
    while (true) {
      const double u1 = uniform();
      const double u2 = uniform();
      if (const std::optional<std::size_t> k = ovisk_utils::integer_from_uniforms(u1, u2, n))
        return *k;
    }
  }
  // Draws uniforms until `count` wait (count <= kRoom). The caller makes
  // sure that the run takes every one of them.
  void draw_until(std::size_t count) {
    while (drawn_ - taken_ < count) waiting_[drawn_++ % kRoom] = random_.uniform();
  }
  std::size_t waiting() const { return drawn_ - taken_; }
  // The attempt of integer_below(n) on the two uniforms `offset` places on
  // (offset + 1 < waiting()); remembered, so that integer_below(n) starting
  // there takes its outcome instead of working it out again.
  std::optional<std::size_t> attempt_ahead(std::size_t offset, std::size_t n) {
    const std::size_t at = taken_ + offset;
    const std::optional<std::size_t> k =
        ovisk_utils::integer_from_uniforms(waiting_[at % kRoom], waiting_[(at + 1) % kRoom], n);
    attempts_[at % kRoom] = {at, n, k};
    return k;
  }

 private:
  RandomSource& random_;
  std::size_t taken_ = 0;
  std::size_t drawn_ = 0;
  // An attempt worked out ahead: uniforms from stream index `at` on, bound n.
  struct Attempt {
    std::size_t at = static_cast<std::size_t>(-1);
    std::size_t n = 0;
    std::optional<std::size_t> k;
  };
  double waiting_[kRoom];
  Attempt attempts_[kRoom];
};

// Each contest of the random pivotal method reads two entries of the
// undecided list at random positions, then the two units' probabilities and,
// on removal, the positions of the unit that goes and of the unit moved into
// its place: each a read at random in an array of the population's size.
// This loop keeps a list of its own, each unit's probability beside its id,
// so that a contest reads two entries, one cache line each.
// Removal swaps the last entry into the freed place, as the undecided list
// does, so the list order, and with it every draw, is the same.
//
// The positions of a contest are known as soon as its uniforms are. While
// the list is long, the loop draws the uniforms of the contest kAhead places
// on and fetches that contest's two entries into the cache while the
// contests before it run. It guesses the list length then as one removal per
// contest (two go only when a pair's sum lands on 0 or 1); a wrong guess
// only fetches entries that are not used. A contest with three or more units
// left takes at least five uniforms, and kAhead + 1 contests remove at most
// 2 (kAhead + 1) units, so while 2 kAhead + 3 units are left every uniform
// drawn ahead is taken by a contest that surely comes: the stream is the
// same uniform for uniform.
class CompactRandomPivotal {
 public:
  static constexpr std::size_t kAhead = 8;
  static constexpr std::size_t kPerContest = 5;
  static_assert(kPerContest * (kAhead + 1) <= UniformsAhead::kRoom);

  // The list of all units, those already at 0 or 1 decided first, in id
  // order, each removal moving the then last entry into the freed place as
  // the container does.
  CompactRandomPivotal(RandomSource& random, std::span<const double> probabilities, double eps)
      : uniforms_(random), eps_(eps) {
    const std::size_t n = probabilities.size();
    list_.reserve(n);
    ovisk_utils::prefer_large_pages(list_.data(), n * sizeof(Entry));
    sample_.reserve(n);
    for (std::size_t id = 0; id < n; ++id) list_.push_back({probabilities[id], id});
    // Entries move only towards the front, into places freed before, so
    // while id is below the list length it sits at its own position.
    std::size_t id = 0;
    for (; id < n && id < list_.size(); ++id) decide(id);
    if (id == n) return;
    // The ids left to look at were all moved: find them by their positions.
    const std::size_t first = id;
    std::vector<std::size_t> position(n - first);
    for (std::size_t k = 0; k < list_.size(); ++k)
      if (list_[k].id >= first) position[list_[k].id - first] = k;
    for (; id < n; ++id) {
      const std::size_t k = position[id - first];
      if (!decide(k)) continue;
      if (k < list_.size() && list_[k].id >= first) position[list_[k].id - first] = k;
    }
  }

  Sample run() {
    while (list_.size() > 1) contest_once();
    if (list_.size() == 1) {
      const Entry last = list_[0];
      if (!(last.p >= 0.0 && last.p <= 1.0)) panic("last unit probability in [0, 1]");
      if (last.p == 1.0 || (last.p != 0.0 && uniforms_.uniform() < last.p))
        sample_.push_back(last.id);
      list_.clear();
    }
    if (uniforms_.waiting() != 0) panic("every uniform drawn ahead to be used");
    std::sort(sample_.begin(), sample_.end());
    return std::move(sample_);
  }

 private:
  struct Entry {
    double p;
    std::size_t id;
  };

  void contest_once() {
    const std::size_t h = list_.size();
    std::size_t k1 = 0;
    std::size_t k2 = 1;
    // With exactly two left they are paired in list order, without a draw.
    if (h > 2) {
      if (h >= 2 * kAhead + 3) fetch_ahead(h);
      k1 = uniforms_.integer_below(h);
      // The partner is drawn over all positions but the last; drawing k1's
      // own position gives the last entry instead.
      const std::size_t k = uniforms_.integer_below(h - 1);
      k2 = k == k1 ? h - 1 : k;
    }
    const double u = uniforms_.uniform();
    const auto [p1, p2] = contest(u, list_[k1].p, list_[k2].p);
    list_[k1].p = p1;
    list_[k2].p = p2;
    // When k1 goes, the last entry moves to k1, and k2 with it if it was last.
    if (decide(k1) && k2 == h - 1) k2 = k1;
    decide(k2);
  }

  void fetch_ahead(std::size_t h) {
    uniforms_.draw_until(kPerContest * (kAhead + 1));
    const std::size_t at = kPerContest * kAhead;
    const std::size_t len = h - kAhead;
    const std::optional<std::size_t> k1 = uniforms_.attempt_ahead(at, len);
    const std::optional<std::size_t> k = uniforms_.attempt_ahead(at + 2, len - 1);
    if (k1) __builtin_prefetch(&list_[*k1], 1);
    if (k) __builtin_prefetch(&list_[*k], 1);
  }

  // Takes out the entry at position k if its unit is decided.
  bool decide(std::size_t k) {
    const Entry e = list_[k];
    const bool one = e.p >= 1.0 - eps_;
    if (!one && !(e.p <= eps_)) return false;
    if (one) sample_.push_back(e.id);
    list_[k] = list_.back();
    list_.pop_back();
    return true;
  }

  UniformsAhead uniforms_;
  double eps_;
  std::vector<Entry> list_;
  Sample sample_;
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

Result<Sample, SamplingError> lpm_2(RandomSource& random, const SampleOptions& options) {
  OVISK_TRY(check_spreading_data(options));
  return run_design(random, options, [&] { return Lpm2Pairs(*options.spreading); });
}

Result<Sample, SamplingError> rpm(RandomSource& random, const SampleOptions& options) {
  // Spreading data are none of this design's business, but the container
  // checks them and builds their tree, with the errors that can bring.
  if (options.spreading) return rpm_reference(random, options);
  OVISK_TRY(ovisk_utils::Probabilities::check_eps(options.eps));
  CompactRandomPivotal design(random, options.probabilities, options.eps);
  return design.run();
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
