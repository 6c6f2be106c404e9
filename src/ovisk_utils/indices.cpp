/*
 * Keeps a set of ids as a list plus a position map, so that membership and position are array
 * lookups. Each public call goes to the store that wide_ selects, and the other store stays empty.
 * A set starts narrow or wide by its size, and a too large id moves it to 64 bits for good.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/indices.h"

#include "ovisk_utils/result.h"

namespace ovisk_utils {

template <class T>
void Indices::Store<T>::fill(std::size_t n) {
  list.reserve(n);
  positions.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    list.push_back(static_cast<T>(i));
    positions[i] = static_cast<T>(i);
  }
}

template <class T>
void Indices::Store<T>::insert(std::size_t id) {
  // Ids skipped by the growth are marked absent: inserting 6 into a map of 5 entries leaves 5
  // absent.
  if (id >= positions.size()) positions.resize(id + 1, kAbsent);
  positions[id] = static_cast<T>(list.size());
  list.push_back(static_cast<T>(id));
}

template <class T>
void Indices::Store<T>::clear() {
  // Only listed ids have marks to reset, so this must run before the list is emptied; the map
  // keeps its size.
  for (const T id : list) positions[id] = kAbsent;
  list.clear();
}

template <class T>
void Indices::Store<T>::rename(std::span<const std::size_t> new_of) {
  OVISK_ASSERT(new_of.size() == positions.size());
  // Wiped first, since the listed ids may move to other slots: list {2, 0} with new_of {1, 2, 0}
  // becomes {0, 1}, and slot 2 must end absent.
  for (T& p : positions) p = kAbsent;
  for (std::size_t k = 0; k < list.size(); ++k) {
    list[k] = static_cast<T>(new_of[list[k]]);
    positions[list[k]] = static_cast<T>(k);
  }
}

Indices::Indices(std::size_t n) : wide_(n >= kNarrowLimit) {
  if (wide_)
    w_.fill(n);
  else
    n_.fill(n);
}

Result<std::size_t, IndicesError> Indices::get(std::size_t k) const {
  if (k >= len()) return err(IndicesError::out_of_bounds_k(k));
  return (*this)[k];
}

std::optional<std::size_t> Indices::first() const {
  if (is_empty()) return std::nullopt;
  return (*this)[0];
}

std::optional<std::size_t> Indices::last() const {
  // On an empty set len() - 1 would wrap around.
  if (is_empty()) return std::nullopt;
  return (*this)[len() - 1];
}

Status<IndicesError> Indices::insert(std::size_t id) {
  if (contains(id)) return err(IndicesError::ghost_index(id));
  // The position map grows to id + 1 entries, so a narrow store takes ids
  // below its absent mark only.
  if (!wide_ && id >= kNarrowLimit) widen();
  if (wide_)
    w_.insert(id);
  else
    n_.insert(id);
  return Unit{};
}

void Indices::widen() {
  if (wide_) return;
  // Capacity carries over, so that a set made with room for n keeps it.
  w_.list.reserve(n_.list.capacity());
  w_.list.assign(n_.list.begin(), n_.list.end());
  w_.positions.reserve(n_.positions.capacity());
  w_.positions.clear();
  // The absent marks differ by width; copied unchanged, the narrow one would read as a real
  // position.
  for (const std::uint32_t p : n_.positions)
    w_.positions.push_back(p == Store<std::uint32_t>::kAbsent ? Store<std::uint64_t>::kAbsent
                                                              : p);
  n_ = Store<std::uint32_t>{};
  wide_ = true;
}

void Indices::rename(std::span<const std::size_t> new_of) {
  if (wide_)
    w_.rename(new_of);
  else
    n_.rename(new_of);
}

void Indices::clear() {
  if (wide_)
    w_.clear();
  else
    n_.clear();
}

}  // namespace ovisk_utils
