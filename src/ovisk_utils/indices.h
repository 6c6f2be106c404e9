// The set of undecided units: an ordered id list plus a position for each id.
//
// Removal swaps the last entry into the freed place, so the list order after
// a removal is fixed: random picks by position depend on it. Positions live in
// a dense array indexed by unit id (ids are row numbers of a population).
//
// Ids and positions are stored in 32 bits when the set is made for fewer than
// 2^32 - 1 units (8 bytes per unit for list and positions together), in 64
// bits otherwise. The width is chosen once, when the set is made; only an
// insertion of an id too large for 32 bits widens a narrow set afterwards.
// Ids go in and come out as std::size_t either way.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "ovisk_utils/error.h"
#include "ovisk_utils/result.h"

namespace ovisk_utils {

// A read-only view of an id list stored in 32 or 64 bits, yielding
// std::size_t. It stays valid until the set it views is changed.
class IdsView {
 public:
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::size_t;
    using pointer = void;

    Iterator() = default;
    std::size_t operator*() const { return at(k_); }
    std::size_t operator[](difference_type d) const {
      return at(k_ + static_cast<std::size_t>(d));
    }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++k_;
      return old;
    }
    Iterator& operator--() {
      --k_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator old = *this;
      --k_;
      return old;
    }
    Iterator& operator+=(difference_type d) {
      k_ += static_cast<std::size_t>(d);
      return *this;
    }
    Iterator& operator-=(difference_type d) {
      k_ -= static_cast<std::size_t>(d);
      return *this;
    }
    friend Iterator operator+(Iterator it, difference_type d) { return it += d; }
    friend Iterator operator+(difference_type d, Iterator it) { return it += d; }
    friend Iterator operator-(Iterator it, difference_type d) { return it -= d; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.k_) - static_cast<difference_type>(b.k_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.k_ == b.k_; }
    friend std::strong_ordering operator<=>(const Iterator& a, const Iterator& b) {
      return a.k_ <=> b.k_;
    }

   private:
    friend class IdsView;
    Iterator(const void* data, bool wide, std::size_t k) : data_(data), wide_(wide), k_(k) {}
    std::size_t at(std::size_t k) const {
      return wide_ ? static_cast<std::size_t>(static_cast<const std::uint64_t*>(data_)[k])
                   : static_cast<std::size_t>(static_cast<const std::uint32_t*>(data_)[k]);
    }
    const void* data_ = nullptr;
    bool wide_ = false;
    std::size_t k_ = 0;
  };

  IdsView(std::span<const std::uint32_t> ids) : data_(ids.data()), size_(ids.size()) {}
  IdsView(std::span<const std::uint64_t> ids)
      : data_(ids.data()), size_(ids.size()), wide_(true) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t operator[](std::size_t k) const { return begin()[static_cast<std::ptrdiff_t>(k)]; }
  Iterator begin() const { return Iterator(data_, wide_, 0); }
  Iterator end() const { return Iterator(data_, wide_, size_); }
  // The first `count` ids; count must not exceed size().
  IdsView first(std::size_t count) const {
    IdsView v = *this;
    v.size_ = count;
    return v;
  }
  // Replaces the contents of `out` by the ids, in order.
  void copy_to(std::vector<std::size_t>& out) const {
    out.resize(size_);
    if (wide_)
      copy_from(static_cast<const std::uint64_t*>(data_), out);
    else
      copy_from(static_cast<const std::uint32_t*>(data_), out);
  }

 private:
  template <class T>
  void copy_from(const T* ids, std::vector<std::size_t>& out) const {
    for (std::size_t k = 0; k < size_; ++k) out[k] = static_cast<std::size_t>(ids[k]);
  }

  const void* data_;
  std::size_t size_;
  bool wide_ = false;
};

static_assert(std::random_access_iterator<IdsView::Iterator>);

class Indices {
 public:
  explicit Indices(std::size_t n);
  // Moves a narrow set to 64-bit storage, keeping the list, the positions and
  // the reserved room; nothing happens to a wide set.
  void widen();

  std::size_t len() const { return wide_ ? w_.list.size() : n_.list.size(); }
  bool is_empty() const { return len() == 0; }
  // Whether ids and positions are stored in 64 bits.
  bool is_wide() const { return wide_; }
  IdsView list() const { return wide_ ? IdsView(w_.list) : IdsView(n_.list); }
  // Entry at position k; k must be below len().
  std::size_t operator[](std::size_t k) const { return wide_ ? w_.list[k] : n_.list[k]; }
  Result<std::size_t, IndicesError> get(std::size_t k) const;
  std::optional<std::size_t> first() const;
  std::optional<std::size_t> last() const;
  bool contains(std::size_t id) const { return wide_ ? w_.contains(id) : n_.contains(id); }
  // Position of an id in the list; the id must be contained.
  std::size_t position(std::size_t id) const {
    return wide_ ? w_.positions[id] : n_.positions[id];
  }

  Status<IndicesError> insert(std::size_t id);
  Status<IndicesError> remove(std::size_t id) {
    if (!contains(id)) return err(IndicesError::ghost_index(id));
    if (wide_)
      w_.remove(id);
    else
      n_.remove(id);
    return Unit{};
  }
  void clear();
  // Renames every id to new_of[id], keeping the list order; new_of must be a
  // permutation of 0..n-1 for the n ids this set was made for.
  void rename(std::span<const std::size_t> new_of);
  // The same, given the inverse: id old_of[k] is renamed to k. In place.
  template <class Id>
  void rename_by_old(std::span<const Id> old_of);

 private:
  // List and positions in one width T; the absent mark is T's largest value,
  // so ids and positions of a T store are below it.
  template <class T>
  struct Store {
    static constexpr T kAbsent = std::numeric_limits<T>::max();
    std::vector<T> list;
    std::vector<T> positions;

    void fill(std::size_t n);
    bool contains(std::size_t id) const {
      return id < positions.size() && positions[id] != kAbsent;
    }
    // Swap-remove of a contained id.
    void remove(std::size_t id) {
      const T k = positions[id];
      positions[id] = kAbsent;
      const T moved = list.back();
      list[k] = moved;
      list.pop_back();
      if (k != list.size()) positions[moved] = k;
    }
    void insert(std::size_t id);
    void clear();
    void rename(std::span<const std::size_t> new_of);
    template <class Id>
    void rename_by_old(std::span<const Id> old_of);
  };

  // Ids and counts below this fit a 32-bit store.
  static constexpr std::size_t kNarrowLimit = Store<std::uint32_t>::kAbsent;

  Store<std::uint32_t> n_;
  Store<std::uint64_t> w_;
  bool wide_ = false;
};

template <class Id>
void Indices::rename_by_old(std::span<const Id> old_of) {
  if (wide_)
    w_.rename_by_old(old_of);
  else
    n_.rename_by_old(old_of);
}

template <class T>
template <class Id>
void Indices::Store<T>::rename_by_old(std::span<const Id> old_of) {
  OVISK_ASSERT(old_of.size() == positions.size());
  // Each listed id takes its new name at its place in the list; then the
  // positions are filled in again from the list.
  for (std::size_t k = 0; k < old_of.size(); ++k) {
    const T p = positions[static_cast<std::size_t>(old_of[k])];
    if (p != kAbsent) list[p] = static_cast<T>(k);
  }
  for (T& p : positions) p = kAbsent;
  for (std::size_t k = 0; k < list.size(); ++k) positions[list[k]] = static_cast<T>(k);
}

}  // namespace ovisk_utils
