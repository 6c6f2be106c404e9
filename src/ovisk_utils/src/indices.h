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

 private:
  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> list_;
  std::vector<std::size_t> positions_;
};

}  // namespace ovisk_utils
