// The shared state of one design run: current probabilities, the undecided
// units (and their tree, for spreading designs) and the sample so far.
//
// Designs read the state through the accessors and change it only through
// the operations below: store a probability, decide a unit, draw, and the
// few tree and sample operations the hierarchical and stratified designs
// need. The options and the random source are borrowed for the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_utils/indices.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/random.h"
#include "ovisk_utils/utils.h"
#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"

namespace ovisk_pikset {

// The room a design's candidate list starts with: enough for most steps, so
// that the lists rarely grow during a run.
inline constexpr std::size_t kCandidateRoom = 20;

class Container {
 public:
  // Decides the units already at 0 or 1 (in id order) and builds the tree
  // over the remaining ones when the options carry spreading data.
  static ovisk_utils::Result<Container, SamplingError> new_(ovisk_utils::RandomSource& random,
                                                            const SampleOptions& options);

  // ---- reading the state ---------------------------------------------------
  const ovisk_utils::Indices& indices() const { return indices_; }
  ovisk_utils::Indices& indices_mut() { return indices_; }
  const ovisk_utils::Probabilities& probabilities() const { return probabilities_; }
  // A unit's current probability.
  double probability(std::size_t id) const { return probabilities_[id]; }
  // Asks the processor for a unit's probability; changes nothing.
  void prefetch_probability(std::size_t id) const {
#if defined(__GNUC__) || defined(__clang__)
    if (id < probabilities_.prob.size()) __builtin_prefetch(probabilities_.prob.data() + id);
#else
    (void)id;
#endif
  }
  // The units put in the sample so far, in the order of decision.
  const std::vector<std::size_t>& sample() const { return sample_; }
  const SampleOptions& options() const { return *options_; }
  // The tree over the undecided units; null without spreading data.
  const ovisk_utils::Node* tree() const { return tree_ ? &*tree_ : nullptr; }

  // ---- changing probabilities and deciding ---------------------------------
  // Stores a unit's new probability; decide_unit then reads it.
  void set_probability(std::size_t id, double p) { probabilities_[id] = p; }

  // nullopt: still undecided; true: included; false: excluded.
  ovisk_utils::Result<std::optional<bool>, SamplingError> decide_unit(std::size_t id);
  // nullopt when no unit is undecided; otherwise whether the last undecided
  // unit was included by one Bernoulli draw.
  ovisk_utils::Result<std::optional<bool>, SamplingError> decide_last_unit();

  // ---- drawing -------------------------------------------------------------
  // The run's RandomSource: integer_below, uniform, uniform_scaled, tick.
  std::size_t draw_below(std::size_t n) { return random_->integer_below(n); }
  double draw_uniform() { return random_->uniform(); }
  std::optional<double> draw_scaled(double s) { return random_->uniform_scaled(s); }
  void tick() { random_->tick(); }
  // For a long loop outside the design's own code (a neighbour query) to tick.
  ovisk_utils::RandomSource& random_source() const { return *random_; }

  // ---- the sample and the tree ---------------------------------------------
  // The sample in increasing id order, moved out: the design's result.
  std::vector<std::size_t> take_sorted_sample();
  // Empties the sample, for a design that starts a new run on the same units.
  void clear_sample() { sample_.clear(); }
  // Puts a decided unit back in its leaf of the tree; false when it is there.
  bool return_to_tree(std::size_t id) { return tree_->insert_unit(id); }
  // Lets the tree find what a query of a unit reads first without walking
  // it (Node::make_query_hints); changes no result.
  void make_query_hints() {
    if (tree_) tree_->make_query_hints();
  }
  // Replaces the tree (the old one is released first).
  void replace_tree(ovisk_utils::Node tree) {
    tree_.reset();
    tree_.emplace(std::move(tree));
  }

  // What a run under new names reads for the rest of the container's life:
  // the options under the new names, the fixed uniforms they point at, and
  // the old names, through which the tree reads the spreading data's rows.
  // The container owns them, so nothing it or its tree points at ends first.
  template <class Id>
  struct Renaming {
    SampleOptions options;
    std::vector<double> uniforms;
    std::vector<Id> old_of;
  };

  // Renames unit old_of[k] to k everywhere (probabilities, undecided list,
  // sample, tree) and reads `renaming.options` from now on, whose fixed
  // uniforms, when there are any, are `renaming.uniforms` in the new names;
  // the spreading data keep their rows, which the tree reads through
  // `old_of`. `old_of` lists the tree's units in leaf order, then the other
  // units in increasing id order; the tree must be as built. The order of the
  // undecided list and the tree's partition are kept, so a design runs on as
  // before, under new names. Works in place: besides `old_of`, it needs one
  // bit per unit. Defined in leaf_order.cpp, beside run_in_leaf_order.
  template <class Id>
  void rename_to_leaf_order(Renaming<Id> renaming);
  // The input name of unit `id` after rename_to_leaf_order; `id` itself
  // before.
  std::size_t old_name(std::size_t id) const {
    return renamed32_ ? renamed32_->old_of[id] : renamed64_ ? renamed64_->old_of[id] : id;
  }

 private:
  Container(ovisk_utils::RandomSource& random, const SampleOptions& options);
  // Takes the units at 0 or 1 out of the undecided set in id order, and puts
  // those at 1 in the sample.
  ovisk_utils::Status<SamplingError> take_out_fixed_units();
  // Removes a decided unit from the undecided set and from the tree.
  ovisk_utils::Status<SamplingError> take_out(std::size_t id);

  ovisk_utils::Probabilities probabilities_;
  std::vector<std::size_t> sample_;
  const SampleOptions* options_;
  ovisk_utils::RandomSource* random_;
  // Before the tree, which reads the old names, so that they outlive it.
  std::unique_ptr<Renaming<std::uint32_t>> renamed32_;
  std::unique_ptr<Renaming<std::size_t>> renamed64_;
  std::optional<ovisk_utils::Node> tree_;
  ovisk_utils::Indices indices_;
};

}  // namespace ovisk_pikset
