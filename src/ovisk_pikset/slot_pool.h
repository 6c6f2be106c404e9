// Short lists, one per owner (a unit), kept in one shared array, so that a
// design loop that fills and empties them allocates nothing per step.
//
// Each owner has a slot: a place in the array with room for `cap` items, of
// which the first `len` are in use. A list that outgrows its slot moves to a
// slot twice as large at the end of the array; the old slot becomes garbage.
// When the array is full, the live slots move to the front if garbage takes
// half of it, and only otherwise the array grows (to twice its size), so the
// number of allocations over a run is logarithmic in its largest size.
//
// A pool may be given a limit on the items its array holds (its memory is
// then at most the limit times the item size, and half as much again while
// the array moves to a larger block); `assign` fails instead of going beyond
// it, and the owner's list is then empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "ovisk_utils/result.h"

namespace ovisk_pikset {

template <class T>
class SlotPool {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  explicit SlotPool(std::size_t owners, std::size_t item_limit = kNoLimit)
      : slots_(owners), limit_(item_limit) {}

  std::span<T> items(std::size_t owner) {
    const Slot& s = slots_[owner];
    return std::span<T>(items_.data() + s.begin, s.len);
  }
  std::span<const T> items(std::size_t owner) const {
    const Slot& s = slots_[owner];
    return std::span<const T>(items_.data() + s.begin, s.len);
  }
  std::size_t size(std::size_t owner) const { return slots_[owner].len; }
  bool full(std::size_t owner) const { return slots_[owner].len == slots_[owner].cap; }

  // Empties the list; its slot stays for the next items.
  void clear(std::size_t owner) { slots_[owner].len = 0; }
  // Keeps the first `len` items (at most the list's length).
  void truncate(std::size_t owner, std::size_t len) {
    if (len < slots_[owner].len) slots_[owner].len = len;
  }
  // Empties the list for good: its slot becomes garbage.
  void release(std::size_t owner) {
    Slot& s = slots_[owner];
    garbage_ += s.cap;
    s = Slot{};
  }
  // Keeps the items for which keep(item) holds, in their order.
  template <class Keep>
  void keep_if(std::size_t owner, Keep keep) {
    Slot& s = slots_[owner];
    std::size_t to = s.begin;
    for (std::size_t k = s.begin; k < s.begin + s.len; ++k)
      if (keep(items_[k])) items_[to++] = items_[k];
    s.len = to - s.begin;
  }
  // Appends; may move this or other lists, so no span of items outlives it.
  // Only for a pool without a limit.
  void push(std::size_t owner, const T& item) {
    if (full(owner) && !grow(owner, std::max<std::size_t>(4, 2 * slots_[owner].cap)))
      ovisk_utils::panic("slot pool within its limit");
    Slot& s = slots_[owner];
    items_[s.begin + s.len++] = item;
  }
  // Replaces the list by `items` (which must not lie in the pool), in a slot
  // just large enough when the current one is too small. False, with the
  // list empty, when the slots of the other lists leave no room for them
  // within the pool's limit.
  bool assign(std::size_t owner, std::span<const T> items) {
    if (items.size() > slots_[owner].cap) {
      // The old slot's room is free for the new one.
      release(owner);
      if (!grow(owner, items.size())) return false;
    }
    Slot& s = slots_[owner];
    std::copy(items.begin(), items.end(), items_.begin() + s.begin);
    s.len = items.size();
    return true;
  }
  // The items the pool's array holds room for.
  std::size_t room() const { return items_.size(); }

 private:
  struct Slot {
    std::size_t begin = 0;
    std::size_t len = 0;
    std::size_t cap = 0;
  };
  // A slot handed out at `begin`, in the order of the array.
  struct Placed {
    std::size_t owner;
    std::size_t begin;
  };

  bool grow(std::size_t owner, std::size_t cap) {
    if (end_ + cap > items_.size() && !make_room(cap)) return false;
    Slot& s = slots_[owner];
    std::copy(items_.begin() + s.begin, items_.begin() + s.begin + s.len, items_.begin() + end_);
    garbage_ += s.cap;
    s.begin = end_;
    s.cap = cap;
    end_ += cap;
    placed_.push_back({owner, s.begin});
    return true;
  }

  bool make_room(std::size_t cap) {
    if (2 * garbage_ >= end_) compact();
    if (end_ + cap <= items_.size()) return true;
    // Near the limit every piece of garbage counts.
    if (garbage_ > 0 && std::max(2 * items_.size(), end_ + cap) > limit_) {
      compact();
      if (end_ + cap <= items_.size()) return true;
    }
    if (end_ + cap > limit_) return false;
    items_.resize(std::min(std::max(2 * items_.size(), end_ + cap), limit_));
    return true;
  }

  // Moves the live slots to the front, in their order.
  void compact() {
    std::size_t to = 0;
    std::size_t kept = 0;
    for (const Placed& p : placed_) {
      Slot& s = slots_[p.owner];
      if (s.cap == 0 || s.begin != p.begin) continue;
      if (to != s.begin)
        std::copy(items_.begin() + s.begin, items_.begin() + s.begin + s.len, items_.begin() + to);
      s.begin = to;
      to += s.cap;
      placed_[kept++] = {p.owner, s.begin};
    }
    placed_.resize(kept);
    end_ = to;
    garbage_ = 0;
  }

  std::vector<T> items_;
  std::vector<Slot> slots_;
  std::vector<Placed> placed_;
  std::size_t end_ = 0;
  std::size_t garbage_ = 0;
  std::size_t limit_;
};

}  // namespace ovisk_pikset
