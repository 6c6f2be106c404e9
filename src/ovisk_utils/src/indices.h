// The set of undecided units: an ordered id list plus a position for each id.
//
// Removal swaps the last entry into the freed place, so the list order after
// a removal is fixed: random picks by position depend on it. Positions live in
// a dense array indexed by unit id (ids are row numbers of a population).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "error.h"
#include "result.h"

namespace ovisk_utils {

class Indices {
 public:
  explicit Indices(std::size_t n);

  std::size_t len() const { return list_.size(); }
  bool is_empty() const { return list_.empty(); }
  std::span<const std::size_t> list() const { return list_; }
  // Entry at position k; k must be below len().
  std::size_t operator[](std::size_t k) const { return list_[k]; }
  Result<std::size_t, IndicesError> get(std::size_t k) const;
  std::optional<std::size_t> first() const;
  std::optional<std::size_t> last() const;
  bool contains(std::size_t id) const {
    return id < positions_.size() && positions_[id] != kAbsent;
  }
  // Position of an id in the list; the id must be contained.
  std::size_t position(std::size_t id) const { return positions_[id]; }

  Status<IndicesError> insert(std::size_t id);
  Status<IndicesError> remove(std::size_t id);
  void clear();
  // Renames every id to new_of[id], keeping the list order; new_of must be a
  // permutation of 0..n-1 for the n ids this set was made for.
  void rename(std::span<const std::size_t> new_of);
  // The same, given the inverse: id old_of[k] is renamed to k. In place.
  template <class Id>
  void rename_by_old(std::span<const Id> old_of);

 private:
  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> list_;
  std::vector<std::size_t> positions_;
};

template <class Id>
void Indices::rename_by_old(std::span<const Id> old_of) {
  OVISK_ASSERT(old_of.size() == positions_.size());
  // Each listed id takes its new name at its place in the list; then the
  // positions are filled in again from the list.
  for (std::size_t k = 0; k < old_of.size(); ++k) {
    const std::size_t p = positions_[static_cast<std::size_t>(old_of[k])];
    if (p != kAbsent) list_[p] = k;
  }
  for (std::size_t& p : positions_) p = kAbsent;
  for (std::size_t k = 0; k < list_.size(); ++k) positions_[list_[k]] = k;
}

}  // namespace ovisk_utils
