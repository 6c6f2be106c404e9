/*
 * Keeps the undecided list, the optional tree and the sample in step while a design decides units.
 * Construction settles the units already at 0 or 1 before the tree is built, so the tree starts
 * with undecided units only. Afterwards a design writes a probability and then calls decide_unit,
 * which reads it and takes a settled unit out of both structures.
 */
#include "utils.h"

#include <utility>

namespace ovisk_pikset {

using ovisk_utils::Node;
using ovisk_utils::Probabilities;
using ovisk_utils::Result;
using ovisk_utils::Status;

Container::Container(ovisk_utils::RandomSource& random, const SampleOptions& options)
    : probabilities(options.probabilities, options.eps),
      options(&options),
      random(&random),
      indices_(options.population_size()) {
  sample.reserve(options.population_size());
}

Result<Container, SamplingError> Container::new_(ovisk_utils::RandomSource& random,
                                                 const SampleOptions& options) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  Container c(random, options);
  const std::size_t n = options.population_size();

  // Units already at 0 or 1, in id order; each swap-remove moves the then
  // last id into the freed place.
  for (std::size_t i = 0; i < n; ++i) {
    if (c.probabilities.is_one(i)) {
      c.sample.push_back(i);
      OVISK_TRY(c.indices_.remove(i));
    } else if (c.probabilities.is_zero(i)) {
      OVISK_TRY(c.indices_.remove(i));
    }
  }

  if (options.spreading != nullptr) {
    const Matrix& data = *options.spreading;
    // The tree's units are row numbers of the data, so there must be one row per unit.
    if (data.nrow() != n) return ovisk_utils::err(InputError::invalid_size(data.nrow(), n));
    // The build reorders its list; the undecided list keeps its order.
    std::vector<std::size_t> units(c.indices_.list().begin(), c.indices_.list().end());
    auto tree = Node::new_(data, options.bucket_size, options.split_method, units);
    if (!tree.ok()) return tree.take_error();
    c.tree.emplace(std::move(tree).value());
  }
  return c;
}

Status<SamplingError> Container::take_out(std::size_t id) {
  // A failed removal from the list returns here, before the tree is touched.
  OVISK_TRY(indices_.remove(id));
  if (tree) {
    if (id >= tree->data().nrow()) return ovisk_utils::err(NodeError::ghost_index(id));
    tree->remove_unit(id);
  }
  return ovisk_utils::Unit{};
}

Result<std::optional<bool>, SamplingError> Container::decide_unit(std::size_t id) {
  if (probabilities.is_one(id)) {
    sample.push_back(id);
    OVISK_TRY(take_out(id));
    return std::optional<bool>(true);
  }
  if (probabilities.is_zero(id)) {
    OVISK_TRY(take_out(id));
    return std::optional<bool>(false);
  }
  return std::optional<bool>();
}

// new_of must be a permutation of 0..n-1, and `renamed` must outlive its use here because only its
// address is kept.
void Container::rename(const SampleOptions& renamed, std::span<const std::size_t> new_of) {
  const std::size_t n = probabilities.len();
  OVISK_ASSERT(new_of.size() == n && renamed.population_size() == n);
  std::vector<double> prob(n);
  // Filled into a fresh vector because moves in place would overwrite values still to be read:
  // with new_of = {2, 0, 1}, unit 0's value goes to place 2 and unit 1's to place 0.
  for (std::size_t i = 0; i < n; ++i) prob[new_of[i]] = probabilities.prob[i];
  probabilities.prob = std::move(prob);
  indices_.rename(new_of);
  for (std::size_t& id : sample) id = new_of[id];
  if (tree) {
    OVISK_ASSERT(renamed.spreading != nullptr);
    tree->rename(*renamed.spreading, new_of);
  }
  options = &renamed;
}

Result<std::optional<bool>, SamplingError> Container::decide_last_unit() {
  const std::optional<std::size_t> last = indices_.last();
  if (!last) return std::optional<bool>();
  const std::size_t id = *last;
  const std::optional<bool> r = random->bernoulli(probabilities[id]);
  if (!r) ovisk_utils::panic("last unit probability in [0, 1]");
  // Storing exactly 1 or 0 lets decide_unit settle the unit through the same sample, list and tree
  // updates as any other.
  probabilities[id] = *r ? 1.0 : 0.0;
  auto decided = decide_unit(id);
  if (!decided.ok()) return decided.take_error();
  return std::optional<bool>(*decided == std::optional<bool>(true));
}

}  // namespace ovisk_pikset
