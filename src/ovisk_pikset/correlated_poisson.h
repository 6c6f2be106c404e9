// Correlated Poisson sampling: units are decided one at a time by a single
// uniform each, and the decided unit's surplus (its probability minus the
// outcome) moves onto undecided units, nearest or next first, so that nearby
// decisions are negatively correlated while every inclusion probability is
// kept.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/slot_pool.h"
#include "ovisk_pikset/utils.h"

namespace ovisk_pikset {

// The rule of a correlated Poisson design: which unit is decided next, and
// who receives its surplus. The rules are plain classes; the driver is a
// template over the rule type (as for the pivotal and the cube methods), so
// the calls are resolved at compile time.
//   select_unit(container): the next unit to decide, or none when no unit
//     is undecided.
//   update_neighbours(container, id, probability, surplus): spreads
//     `surplus` = probability - outcome of the just decided unit `id` over
//     undecided units; `probability` is its value before the decision.
template <class Variant>
concept CorrelatedPoissonVariant =
    requires(Variant& variant, Container& container, std::size_t id, double probability,
             double surplus) {
      { variant.select_unit(container) } -> std::same_as<std::optional<std::size_t>>;
      { variant.update_neighbours(container, id, probability, surplus) } -> std::same_as<void>;
    };

// A random undecided unit (or, with fixed uniforms, the smallest undecided
// id); the surplus goes to its nearest undecided units until their weights
// reach 1.
class VariantSpatial {
 public:
  VariantSpatial(MatrixView data, bool ordered);
  // For units renamed by the tree: the ordered selection still visits them
  // by their original ids, unit i being named new_of[i] (kept by reference).
  VariantSpatial(MatrixView data, bool ordered, std::span<const std::size_t> new_of);

  std::optional<std::size_t> select_unit(Container& container);
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus);

 protected:
  ovisk_utils::SearcherWeighted searcher_;

 private:
  bool ordered_;
  std::span<const std::size_t> new_of_;
  std::size_t position_ = 0;
  std::vector<double> point_;
};

// How VariantLocal picks among the units of equally small neighbourhoods,
// and between the last two units: by one integer draw, or the smallest id,
// without a draw. A run with fixed uniforms may draw nothing, so it takes
// the smallest id; a rule that looks only at what is decided so far keeps
// every inclusion probability, as the draw does.
enum class LocalTies { Drawn, SmallestId };

// The undecided unit whose unit-weight neighbourhood has the smallest radius
// (ties at random, or the smallest id); the surplus is spread as in
// VariantSpatial.
//
// The radius of a unit is the distance of the last neighbour its unit-weight
// query keeps; the candidates are the units at the smallest radius, in
// undecided-list order, and one integer draw picks among them (with
// LocalTies::SmallestId the smallest of their ids is taken instead).
//
// Rather than querying every undecided unit at every decision, it keeps each
// unit's radius in a heap and finds again only the radii a decision can
// change: those of the receivers, and of the units whose neighbourhood may
// hold the decided unit or a receiver (all within the spreading radius of
// the decided unit, so within the sum of the two radii of it). It selects
// the same units with the same draws as the full scan.
//
// A unit's neighbourhood (about 16 / p bytes) is kept while the kept ones
// fit in `kept_bytes`, so that its radius can mostly be found again without
// a query; a unit whose neighbourhood did not fit is queried again, with
// the same result.
//
// Its select_unit and update_neighbours hide the spatial ones (nothing is
// virtual): the driver is instantiated for VariantLocal itself. The kept
// radii live in lcps_kept_radii.cpp, with the contract they keep.
class VariantLocal : public VariantSpatial {
 public:
  // The room for the kept neighbourhoods unless a caller gives another.
  static constexpr std::size_t kDefaultKeptBytes = std::size_t{256} << 20;

  explicit VariantLocal(MatrixView data, std::size_t kept_bytes = kDefaultKeptBytes,
                        LocalTies ties = LocalTies::Drawn);

  std::optional<std::size_t> select_unit(Container& container);
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus);

 private:
  // A unit of a kept neighbourhood and its squared distance.
  struct Near {
    std::size_t unit;
    double distance;
  };

  // A leaf a query read, and the leaf's version then.
  struct LeafSeen {
    std::size_t leaf;
    std::uint64_t version;
  };

  std::optional<std::size_t> select_from_kept(Container& container);
  void start_keeping(const Container& container);
  // Finds unit v's radius again from its kept neighbourhood when that still
  // decides it, else by a query; files it (or takes v out of the heap).
  void update_radius(const Container& container, std::size_t v, bool may_use_kept);
  std::optional<double> radius_from_kept(const Container& container, std::size_t v);
  void query(const Container& container, std::size_t v);
  // Whether the comparison of some weight sum of the first `len` listed
  // units with 1 could come out otherwise in a query that adds the same
  // weights in another order.
  template <class Distance, class Weight>
  bool near_the_cut(std::size_t len, Distance distance, Weight weight) const;
  // Marks for a new radius every unit whose neighbourhood may hold the
  // decided unit or one of the listed receivers.
  void mark_around(const Container& container, std::size_t id);
  void mark_within(const ovisk_utils::Node& node, double box2, double* offsets);
  void mark(std::size_t v);
  // A decided unit leaves the heap and every kept neighbourhood.
  void forget(std::size_t u);
  // Whether every leaf the last query of v read is as it was then.
  bool leaves_unchanged(std::size_t v) const;
  // Keeps the leaves a query of v reads (by the leaf-by-leaf search, whose
  // order a unit near the cut depends on), with their versions.
  void record_leaves_of(const Container& container, std::size_t v);

  // The heap of radii, smallest first, indexed by unit.
  void heap_set(std::size_t v, double radius);
  void heap_erase(std::size_t v);
  void sift_up(std::size_t k);
  void sift_down(std::size_t k);
  void place(std::size_t k, std::size_t v);

  // Among the candidates, and of the last two: one drawn, or the smallest id.
  // (A list of ids with size() and operator[]; used in lcps_kept_radii.cpp.)
  template <class Ids>
  std::size_t pick(Container& container, const Ids& among);

  LocalTies ties_;
  bool keeping_ = false;
  double tolerance_ = 0.0;
  std::vector<std::size_t> candidates_;
  std::vector<double> radius_;
  std::vector<std::size_t> heap_;
  std::vector<std::size_t> heap_position_;
  // At least the largest radius in the heap, and how many radii were filed
  // since it was last found exactly.
  double radius_bound_ = 0.0;
  std::size_t bound_age_ = 0;
  // Units whose weights reach 1 only at an infinite distance (or not at
  // all, though they have neighbours): their neighbourhood may hold any
  // unit. Listed once; a listed unit counts while its flag is set.
  std::vector<std::size_t> unbounded_;
  std::vector<unsigned char> unbounded_listed_;
  std::vector<unsigned char> unbounded_flag_;
  // The search of mark_around: the decided unit's coordinates, the square
  // root of its spreading radius and the squared reach of the search.
  std::vector<double> around_;
  // Per dimension, the distance from around_ to the cell being searched.
  std::vector<double> offsets_;
  double spread_root_ = 0.0;
  double reach2_ = 0.0;
  // The neighbourhood of each unit's last query, nearest first: every
  // undecided unit within its last distance is listed (when it fitted).
  SlotPool<Near> kept_;
  std::vector<Near> listed_;
  std::vector<unsigned char> marked_;
  std::vector<unsigned char> near_;
  std::vector<double> weights_;
  std::vector<std::size_t> to_query_;
  std::vector<std::size_t> near_cut_;
  std::vector<unsigned char> in_near_cut_;
  // A leaf's version grows whenever a unit leaves it or a unit in it
  // receives: every such leaf is read by the query that spreads a decided
  // unit's surplus.
  std::vector<std::uint64_t> leaf_version_;
  SlotPool<LeafSeen> near_leaves_;
  std::vector<std::size_t> visited_;
  std::vector<std::size_t> stack_;
};

// The smallest undecided id; the surplus goes to the following undecided ids
// until their weights reach 1.
class VariantSequential {
 public:
  std::optional<std::size_t> select_unit(Container& container);
  void update_neighbours(Container& container, std::size_t id, double probability,
                         double surplus);

 private:
  std::size_t position_ = 0;
};

static_assert(CorrelatedPoissonVariant<VariantSpatial>);
static_assert(CorrelatedPoissonVariant<VariantLocal>);
static_assert(CorrelatedPoissonVariant<VariantSequential>);

// Decides units as the variant selects them until none is undecided; uses the
// options' fixed uniforms instead of draws when they are present. Returns the
// sample sorted ascending. Defined for the three variants above.
template <CorrelatedPoissonVariant Variant>
std::vector<std::size_t> run_correlated_poisson(Container& container, Variant& variant);

// Spatially correlated Poisson sampling.
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> scps(
    ovisk_utils::RandomSource& random, const SampleOptions& options);
// Locally correlated Poisson sampling.
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> lcps(
    ovisk_utils::RandomSource& random, const SampleOptions& options);
// Sequential correlated Poisson sampling (no spreading data).
ovisk_utils::Result<std::vector<std::size_t>, SamplingError> cps(
    ovisk_utils::RandomSource& random, const SampleOptions& options);

}  // namespace ovisk_pikset
