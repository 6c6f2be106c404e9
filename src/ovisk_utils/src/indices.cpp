/*
 * Maintains an id list and its inverse, the position table, in step: each listed id has
 * positions_[list_[k]] == k, and absent ids hold kAbsent. Insertion and removal therefore need no
 * search.
 */
#include "indices.h"

#include "result.h"

namespace ovisk_utils {

Indices::Indices(std::size_t n) : positions_(n) {
  list_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    list_.push_back(i);
    positions_[i] = i;
  }
}

Result<std::size_t, IndicesError> Indices::get(std::size_t k) const {
  if (k >= list_.size()) return err(IndicesError::out_of_bounds_k(k));
  return list_[k];
}

std::optional<std::size_t> Indices::first() const {
  if (list_.empty()) return std::nullopt;
  return list_.front();
}

std::optional<std::size_t> Indices::last() const {
  if (list_.empty()) return std::nullopt;
  return list_.back();
}

Status<IndicesError> Indices::insert(std::size_t id) {
  if (contains(id)) return err(IndicesError::ghost_index(id));
  // An id past the table grows it, and the ids in between are marked absent.
  if (id >= positions_.size()) positions_.resize(id + 1, kAbsent);
  positions_[id] = list_.size();
  list_.push_back(id);
  return Unit{};
}

Status<IndicesError> Indices::remove(std::size_t id) {
  if (!contains(id)) return err(IndicesError::ghost_index(id));
  const std::size_t k = positions_[id];
  positions_[id] = kAbsent;
  const std::size_t moved = list_.back();
  list_[k] = moved;
  list_.pop_back();
  // Removing 1 from [0, 1, 2, 3] gives [0, 3, 2] and position 1 for id 3. If the removed id was
  // last, `moved` is that id and must stay absent.
  if (k != list_.size()) positions_[moved] = k;
  return Unit{};
}

void Indices::rename(std::span<const std::size_t> new_of) {
  OVISK_ASSERT(new_of.size() == positions_.size());
  for (std::size_t& p : positions_) p = kAbsent;
  for (std::size_t k = 0; k < list_.size(); ++k) {
    list_[k] = new_of[list_[k]];
    positions_[list_[k]] = k;
  }
}

void Indices::clear() {
  // Resets just the listed ids; the table keeps its size.
  for (std::size_t id : list_) positions_[id] = kAbsent;
  list_.clear();
}

}  // namespace ovisk_utils
