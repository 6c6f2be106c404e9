// The shared state of one design run: current probabilities, the undecided
// units (and their tree, for spreading designs) and the sample so far.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "../../ovisk_utils/src/indices.h"
#include "../../ovisk_utils/src/kd_tree/node.h"
#include "../../ovisk_utils/src/probabilities.h"
#include "../../ovisk_utils/src/random.h"
#include "error.h"
#include "sample_options.h"

namespace ovisk_pikset {

class Container {
 public:
  // Decides the units already at 0 or 1 (in id order) and builds the tree
  // over the remaining ones when the options carry spreading data.
  static ovisk_utils::Result<Container, SamplingError> new_(ovisk_utils::RandomSource& random,
                                                            const SampleOptions& options);

  const ovisk_utils::Indices& indices() const { return indices_; }
  ovisk_utils::Indices& indices_mut() { return indices_; }

  // nullopt: still undecided; true: included; false: excluded.
  ovisk_utils::Result<std::optional<bool>, SamplingError> decide_unit(std::size_t id);
  // nullopt when no unit is undecided; otherwise whether the last undecided
  // unit was included by one Bernoulli draw.
  ovisk_utils::Result<std::optional<bool>, SamplingError> decide_last_unit();

  // Renames unit i to new_of[i] everywhere (probabilities, undecided list,
  // sample, tree) and reads `renamed` from now on, whose data rows and fixed
  // uniforms must follow the new names. The order of the undecided list and
  // the tree's partition are kept, so a design runs on as before, under new
  // names.
  void rename(const SampleOptions& renamed, std::span<const std::size_t> new_of);

  ovisk_utils::Probabilities probabilities;
  std::vector<std::size_t> sample;
  const SampleOptions* options;
  ovisk_utils::RandomSource* random;
  std::optional<ovisk_utils::Node> tree;

 private:
  Container(ovisk_utils::RandomSource& random, const SampleOptions& options);
  // Removes a decided unit from the undecided set and from the tree.
  ovisk_utils::Status<SamplingError> take_out(std::size_t id);

  ovisk_utils::Indices indices_;
};

}  // namespace ovisk_pikset
