#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/utils.h"

#include <memory>
#include <type_traits>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ovisk_utils/utils.h"

namespace ovisk_pikset {

using ovisk_utils::Indices;
using ovisk_utils::Node;
using ovisk_utils::Probabilities;
using ovisk_utils::Result;
using ovisk_utils::Status;

Container::Container(ovisk_utils::RandomSource& random, const SampleOptions& options)
    : probabilities_(options.probabilities, options.eps),
      options_(&options),
      random_(&random),
      indices_(options.population_size()) {
  sample_.reserve(options.population_size());
}

Status<SamplingError> Container::take_out_fixed_units() {
  // Units already at 0 or 1, in id order; each swap-remove moves the then
  // last id into the freed place.
  for (std::size_t i = 0; i < probabilities_.len(); ++i) {
    if (probabilities_.is_one(i)) {
      sample_.push_back(i);
      OVISK_TRY(indices_.remove(i));
    } else if (probabilities_.is_zero(i)) {
      OVISK_TRY(indices_.remove(i));
    }
  }
  return ovisk_utils::Unit{};
}

Result<Container, SamplingError> Container::new_(ovisk_utils::RandomSource& random,
                                                 const SampleOptions& options) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  // Each pass over a large population takes a while and draws nothing: a
  // chance to stop after each.
  Container c(random, options);
  random.tick();
  const std::size_t n = options.population_size();
  OVISK_TRY(c.take_out_fixed_units());
  random.track_units(n, c.indices_.len());
  random.tick();

  if (options.spreading) {
    MatrixView data = *options.spreading;
    if (data.nrow() != n) return ovisk_utils::err(InputError::invalid_size(data.nrow(), n));
    // The build reorders its own copy, which the tree keeps as its list of
    // units; the undecided list keeps its order.
    // Copied in slices, with a tick after each: the first writes to a large
    // list's fresh memory take a while.
    const ovisk_utils::IdsView undecided = c.indices_.list();
    std::vector<std::size_t> units;
    ovisk_utils::reserve_preferring_large_pages(units, undecided.size());
    constexpr std::size_t kSlice = std::size_t{1} << 18;
    for (std::size_t from = 0; from < undecided.size(); from += kSlice) {
      const std::size_t to = std::min(undecided.size(), from + kSlice);
      for (std::size_t k = from; k < to; ++k) units.push_back(undecided[k]);
      random.tick();
    }
    auto tree =
        Node::new_(data, options.bucket_size, options.split_method, std::move(units), &random);
    if (!tree.ok()) return tree.take_error();
    c.tree_.emplace(std::move(tree).value());
  }
  return c;
}

Status<SamplingError> Container::take_out(std::size_t id) {
  OVISK_TRY(indices_.remove(id));
  random_->track_undecided(indices_.len());
  if (tree_) {
    if (id >= tree_->data().nrow()) return ovisk_utils::err(NodeError::ghost_index(id));
    tree_->remove_unit(id);
  }
  return ovisk_utils::Unit{};
}

Result<std::optional<bool>, SamplingError> Container::decide_unit(std::size_t id) {
  if (probabilities_.is_one(id)) {
    sample_.push_back(id);
    OVISK_TRY(take_out(id));
    return std::optional<bool>(true);
  }
  if (probabilities_.is_zero(id)) {
    OVISK_TRY(take_out(id));
    return std::optional<bool>(false);
  }
  return std::optional<bool>();
}

Result<std::optional<bool>, SamplingError> Container::decide_last_unit() {
  const std::optional<std::size_t> last = indices_.last();
  if (!last) return std::optional<bool>();
  const std::size_t id = *last;
  const std::optional<bool> r = random_->bernoulli(probabilities_[id]);
  if (!r) ovisk_utils::panic("last unit probability in [0, 1]");
  probabilities_[id] = *r ? 1.0 : 0.0;
  auto decided = decide_unit(id);
  if (!decided.ok()) return decided.take_error();
  return std::optional<bool>(*decided == std::optional<bool>(true));
}

std::vector<std::size_t> Container::take_sorted_sample() {
  std::sort(sample_.begin(), sample_.end());
  return std::move(sample_);
}

}  // namespace ovisk_pikset
