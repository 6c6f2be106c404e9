#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/leaf_order.h"

#include <memory>
#include <type_traits>

namespace ovisk_pikset {

template <class Id>
void Container::rename_to_leaf_order(Renaming<Id> renaming) {
  OVISK_ASSERT(renamed32_ == nullptr && renamed64_ == nullptr);
  auto owned = std::make_unique<Renaming<Id>>(std::move(renaming));
  SampleOptions& renamed = owned->options;
  if (renamed.random_values) renamed.random_values = std::span<const double>(owned->uniforms);
  const std::span<const Id> old_of(owned->old_of);
  const std::size_t n = probabilities_.len();
  OVISK_ASSERT(old_of.size() == n && renamed.population_size() == n);
  OVISK_ASSERT(tree_.has_value() && renamed.spreading.has_value());
  // Probabilities: the value of unit old_of[k] moves to k, one cycle of the
  // permutation at a time.
  std::vector<bool> moved(n, false);
  std::vector<double>& prob = probabilities_.prob;
  for (std::size_t start = 0; start < n; ++start) {
    if (moved[start]) continue;
    const double first = prob[start];
    std::size_t k = start;
    for (;;) {
      moved[k] = true;
      const std::size_t from = old_of[k];
      if (from == start) {
        prob[k] = first;
        break;
      }
      prob[k] = prob[from];
      k = from;
    }
  }
  std::vector<bool>().swap(moved);
  indices_.rename_by_old(old_of);
  // The sample holds units decided before the tree was built, which follow
  // the tree's units (as many as are undecided) in increasing id order.
  const auto outside = old_of.subspan(indices_.len());
  for (std::size_t& id : sample_) {
    const auto at = std::lower_bound(outside.begin(), outside.end(), id);
    OVISK_ASSERT(at != outside.end() && static_cast<std::size_t>(*at) == id);
    id = indices_.len() + static_cast<std::size_t>(at - outside.begin());
  }
  tree_->rename_to_leaf_order(old_of);
  options_ = &renamed;
  if constexpr (std::is_same_v<Id, std::uint32_t>) {
    renamed32_ = std::move(owned);
  } else {
    renamed64_ = std::move(owned);
  }
}

template void Container::rename_to_leaf_order(Renaming<std::uint32_t>);
template void Container::rename_to_leaf_order(Renaming<std::size_t>);

}  // namespace ovisk_pikset
