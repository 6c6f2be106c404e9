#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/correlated_poisson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/utils.h"
#include "ovisk_pikset/leaf_order.h"
#include "ovisk_pikset/pivotal_method.h"

namespace ovisk_pikset {

using ovisk_utils::count_to_float;
using ovisk_utils::err;
using ovisk_utils::expect;
using ovisk_utils::panic;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using ovisk_utils::Status;
using ovisk_utils::Unit;

namespace {

// Moves `change` onto undecided unit id and decides it.
void receive(Container& c, std::size_t id, double change) {
  if (!c.indices().contains(id)) panic("probability to be updated");
  c.set_probability(id, c.probability(id) + change);
  // Most receivers stay undecided; decide_unit would change nothing then.
  if (!c.probabilities().is_one(id) && !c.probabilities().is_zero(id)) return;
  expect(c.decide_unit(id), "unit to be decided");
}

// The smallest undecided id at or after `position`, which is advanced to it.
// Ids before `position` are all decided, so one is found while any unit is
// undecided.
std::size_t next_undecided(const Container& c, std::size_t& position) {
  const std::size_t n = c.probabilities().len();
  while (!c.indices().contains(position)) {
    if (++position >= n) panic("undecided unit after the last selected one");
  }
  return position;
}

Status<SamplingError> check_random_values(const SampleOptions& options) {
  if (options.random_values && options.random_values->size() != options.population_size())
    return err(InputError::invalid_size(options.random_values->size(), options.population_size()));
  return Unit{};
}

// The shape of the pivotal and cube drivers: the rule is a plain class (a
// CorrelatedPoissonVariant) and the loop, run_correlated_poisson, a template
// over its type; run_design builds the container and then the rule, from a
// factory without arguments (scps builds its own, over renamed units).
template <class MakeVariant>
  requires CorrelatedPoissonVariant<std::invoke_result_t<MakeVariant&>>
Result<std::vector<std::size_t>, SamplingError> run_design(RandomSource& random,
                                                           const SampleOptions& options,
                                                           MakeVariant make_variant) {
  OVISK_TRY(check_random_values(options));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  auto variant = make_variant();
  return run_correlated_poisson(c, variant);
}

}  // namespace

// ---- the driver ------------------------------------------------------------

template <CorrelatedPoissonVariant Variant>
std::vector<std::size_t> run_correlated_poisson(Container& c, Variant& variant) {
  const auto& fixed = c.options().random_values;
  while (const std::optional<std::size_t> selected = variant.select_unit(c)) {
    // A step can cost a long neighbour query: a chance to stop per step.
    c.tick();
    const std::size_t id = *selected;
    const double u = fixed ? (*fixed)[id] : c.draw_uniform();
    const double probability = c.probability(id);
    const double outcome = u < probability ? 1.0 : 0.0;
    c.set_probability(id, outcome);
    expect(c.decide_unit(id), "unit to be decided");
    variant.update_neighbours(c, id, probability, probability - outcome);
  }
  return c.take_sorted_sample();
}

template std::vector<std::size_t> run_correlated_poisson(Container&, VariantSpatial&);
template std::vector<std::size_t> run_correlated_poisson(Container&, VariantLocal&);
template std::vector<std::size_t> run_correlated_poisson(Container&, VariantSequential&);

// ---- spatial ---------------------------------------------------------------

VariantSpatial::VariantSpatial(MatrixView data, bool ordered)
    : searcher_(data), ordered_(ordered), point_(data.ncol()) {}

VariantSpatial::VariantSpatial(MatrixView data, bool ordered,
                               std::span<const std::size_t> new_of)
    : searcher_(data), ordered_(ordered), new_of_(new_of), point_(data.ncol()) {
  OVISK_ASSERT(new_of.size() == data.nrow());
}

std::optional<std::size_t> VariantSpatial::select_unit(Container& c) {
  const auto& undecided = c.indices();
  if (undecided.is_empty()) return std::nullopt;
  if (undecided.len() == 1) return undecided[0];
  if (ordered_) {
    if (new_of_.empty()) return next_undecided(c, position_);
    // The smallest undecided original id, as next_undecided does.
    while (!c.indices().contains(new_of_[position_])) {
      if (++position_ >= new_of_.size()) panic("undecided unit after the last selected one");
    }
    return new_of_[position_];
  }
  return undecided[c.draw_below(undecided.len())];
}

void VariantSpatial::update_neighbours(Container& c, std::size_t id, double probability,
                                       double surplus) {
  if (c.indices().is_empty()) return;
  // The decided unit has left the tree already: query its position.
  c.tree()->row_into(id, point_);
  searcher_.set_ticker(&c.random_source());
  searcher_.find_neighbours_of_point(*c.tree(), c.probabilities().prob, point_, probability);
  searcher_.set_ticker(nullptr);
  const std::size_t len = searcher_.neighbours().size();

  // The neighbours come nearest first; units at equal distance form a run.
  // A run lighter than the remaining budget takes its full weights; the run
  // that exhausts the budget shares it, lightest units first, each taking at
  // most an equal share of what is left.
  double budget = 1.0;
  std::size_t begin = 0;
  while (begin < len) {
    const auto neighbours = searcher_.neighbours();
    const double distance = searcher_.distance_at(begin);
    std::size_t end = begin + 1;
    while (end < len && searcher_.distance_at(end) == distance) ++end;
    double run_weight = 0.0;
    for (std::size_t k = begin; k < end; ++k) run_weight += searcher_.weight_at(k);

    if (run_weight < budget) {
      for (std::size_t k = begin; k < end; ++k) {
        const double w = searcher_.weight_at(k);
        receive(c, neighbours[k], w * surplus);
        budget -= w;
      }
    } else {
      searcher_.sort_by_weight(begin, end);
      const auto sorted = searcher_.neighbours();
      std::size_t left = end - begin;
      for (std::size_t k = begin; k < end; ++k, --left) {
        const double w = searcher_.weight_at(k);
        const double share = budget / count_to_float(left);
        const double taken = std::isnan(w) ? share : std::min(w, share);
        receive(c, sorted[k], taken * surplus);
        budget -= taken;
      }
    }
    begin = end;
  }
}

// ---- sequential ------------------------------------------------------------

std::optional<std::size_t> VariantSequential::select_unit(Container& c) {
  if (c.indices().is_empty()) return std::nullopt;
  return next_undecided(c, position_);
}

void VariantSequential::update_neighbours(Container& c, std::size_t id, double probability,
                                          double surplus) {
  const std::size_t n = c.probabilities().len();
  double budget = 1.0;
  for (std::size_t j = id + 1; j < n && !c.indices().is_empty(); ++j) {
    if (!c.indices().contains(j)) continue;
    const double w = ovisk_utils::neighbour_weight(probability, c.probability(j));
    const double taken = std::isnan(w) ? budget : std::min(w, budget);
    receive(c, j, taken * surplus);
    // The budget shrinks by the full weight, so the unit that exhausts it is
    // the last to receive.
    budget -= w;
    if (!(budget > 0.0)) break;
  }
}

// ---- designs ---------------------------------------------------------------

// Run in the order of the tree's leaves (see run_in_leaf_order): a decided
// unit's neighbours then sit next to each other in memory. The ordered
// selection still goes by input id, unit i being named new_of[i].
Result<std::vector<std::size_t>, SamplingError> scps(RandomSource& random,
                                                     const SampleOptions& options) {
  OVISK_TRY(check_spreading_data(options));
  OVISK_TRY(check_random_values(options));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  return run_in_leaf_order(c, options, [&](MatrixView data, std::span<const std::size_t> new_of) {
    if (options.random_values) {
      VariantSpatial variant(data, true, new_of);
      return run_correlated_poisson(c, variant);
    }
    VariantSpatial variant(data, false);
    return run_correlated_poisson(c, variant);
  });
}

Result<std::vector<std::size_t>, SamplingError> lcps(RandomSource& random,
                                                     const SampleOptions& options) {
  OVISK_TRY(check_spreading_data(options));
  // With fixed uniforms nothing may be drawn: ties go to the smallest id.
  const LocalTies ties = options.random_values ? LocalTies::SmallestId : LocalTies::Drawn;
  return run_design(random, options, [&] {
    return VariantLocal(*options.spreading, VariantLocal::kDefaultKeptBytes, ties);
  });
}

Result<std::vector<std::size_t>, SamplingError> cps(RandomSource& random,
                                                    const SampleOptions& options) {
  return run_design(random, options, [] { return VariantSequential{}; });
}

}  // namespace ovisk_pikset
