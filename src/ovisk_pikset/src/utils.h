// The shared state of one design run: current probabilities, the undecided
// units (and their tree, for spreading designs) and the sample so far.
//
// Designs read the state through the accessors and change it only through
// the operations below: store a probability, decide a unit, draw, and the
// few tree and sample operations the hierarchical and stratified designs
// need. The options and the random source are borrowed for the run.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "../../ovisk_utils/src/indices.h"
#include "../../ovisk_utils/src/kd_tree/node.h"
#include "../../ovisk_utils/src/probabilities.h"
#include "../../ovisk_utils/src/random.h"
#include "error.h"
#include "sample_options.h"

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

  // ---- the sample and the tree ---------------------------------------------
  // The sample in increasing id order, moved out: the design's result.
  std::vector<std::size_t> take_sorted_sample();
  // Empties the sample, for a design that starts a new run on the same units.
  void clear_sample() { sample_.clear(); }
  // Puts a decided unit back in its leaf of the tree; false when it is there.
  bool return_to_tree(std::size_t id) { return tree_->insert_unit(id); }
  // Replaces the tree (the old one is released first).
  void replace_tree(ovisk_utils::Node tree) {
    tree_.reset();
    tree_.emplace(std::move(tree));
  }

  // Renames unit i to new_of[i] everywhere (probabilities, undecided list,
  // sample, tree) and reads `renamed` from now on, whose data rows and fixed
  // uniforms must follow the new names. The order of the undecided list and
  // the tree's partition are kept, so a design runs on as before, under new
  // names.
  void rename(const SampleOptions& renamed, std::span<const std::size_t> new_of);

 private:
  Container(ovisk_utils::RandomSource& random, const SampleOptions& options);
  // Takes the units at 0 or 1 out of the undecided set in id order, and puts
  // those at 1 in the sample when `record` holds.
  ovisk_utils::Status<SamplingError> take_out_fixed_units(bool record);
  // Removes a decided unit from the undecided set and from the tree.
  ovisk_utils::Status<SamplingError> take_out(std::size_t id);

  ovisk_utils::Probabilities probabilities_;
  std::vector<std::size_t> sample_;
  const SampleOptions* options_;
  ovisk_utils::RandomSource* random_;
  std::optional<ovisk_utils::Node> tree_;
  ovisk_utils::Indices indices_;
};

}  // namespace ovisk_pikset
