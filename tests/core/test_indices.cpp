#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ovisk_utils/indices.h"
#include "reference/wide_indices.h"

using ovisk_utils::Indices;
using ovisk_utils::IndicesError;

static std::vector<std::size_t> list_of(const Indices& x) {
  return std::vector<std::size_t>(x.list().begin(), x.list().end());
}

TEST(Indices, SwapRemoveOrder) {
  Indices x(5);
  ASSERT_TRUE(x.remove(1).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{0, 4, 2, 3}));
  ASSERT_TRUE(x.remove(3).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{0, 4, 2}));
  ASSERT_TRUE(x.remove(0).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{2, 4}));
  EXPECT_TRUE(x.contains(4));
  EXPECT_FALSE(x.contains(0));
  EXPECT_EQ(*x.first(), 2u);
  EXPECT_EQ(*x.last(), 4u);
}

TEST(Indices, GhostIndexOnDoubleRemoveAndDoubleInsert) {
  Indices x(3);
  ASSERT_TRUE(x.remove(2).ok());
  auto again = x.remove(2);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), IndicesError::Kind::GhostIndex);
  EXPECT_EQ(again.error().value(), 2u);
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{0, 1}));

  ASSERT_TRUE(x.remove(0).ok());
  ASSERT_TRUE(x.insert(0).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{1, 0}));
  auto dup = x.insert(1);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().to_string(), "cannot access non-existing index 1");
  // An id beyond the initial population grows the position map.
  ASSERT_TRUE(x.insert(10).ok());
  EXPECT_TRUE(x.contains(10));
}

TEST(Indices, EmptyAndBounds) {
  Indices x(0);
  EXPECT_TRUE(x.is_empty());
  EXPECT_FALSE(x.first().has_value());
  EXPECT_FALSE(x.last().has_value());
  Indices y(2);
  EXPECT_EQ(*y.get(1), 1u);
  EXPECT_EQ(y.get(2).error().to_string(), "cannot access out-of-bounds k-index 2");
  y.clear();
  EXPECT_TRUE(y.is_empty());
  EXPECT_FALSE(y.contains(0));
  ASSERT_TRUE(y.insert(1).ok());
  EXPECT_EQ(list_of(y), (std::vector<std::size_t>{1}));
}

TEST(Indices, RenameKeepsTheListOrderAndTheSwapRemoveAfterwards) {
  Indices x(5);
  ASSERT_TRUE(x.remove(1).ok());  // 0, 4, 2, 3
  const std::vector<std::size_t> new_of = {3, 0, 4, 1, 2};
  x.rename(new_of);
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{3, 2, 4, 1}));
  EXPECT_FALSE(x.contains(0));  // the removed unit 1
  EXPECT_TRUE(x.contains(1));
  // Old unit 4, now 2, sits second; the last entry takes its place.
  ASSERT_TRUE(x.remove(2).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{3, 1, 4}));
  EXPECT_FALSE(x.remove(2).ok());
}

// The same operations on a narrow (32-bit) set, a wide (64-bit) set and a
// plain list with linear search: every answer and the list order after each
// step must agree, so a width slip (a truncated id, a lost absent mark, a
// position written in the wrong store) shows at once.
TEST(Indices, NarrowAndWideStorageAgreeWithAPlainListUnderRandomOperations) {
  struct Plain {
    std::vector<std::size_t> list;
    std::ptrdiff_t find(std::size_t id) const {
      for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k] == id) return static_cast<std::ptrdiff_t>(k);
      return -1;
    }
  };
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{60}}) {
    Indices narrow(n);
    Indices wide = reference::wide_indices(n);
    ASSERT_FALSE(narrow.is_wide());
    ASSERT_TRUE(wide.is_wide());
    Plain plain;
    for (std::size_t i = 0; i < n; ++i) plain.list.push_back(i);
    std::uint64_t state = 12345 + n;
    auto next = [&state](std::size_t below) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::size_t>((state >> 33) % below);
    };
    for (int step = 0; step < 400; ++step) {
      // Ids up to n + 4: a few beyond the population grow the position map.
      const std::size_t id = next(n + 5);
      const std::size_t op = next(10);
      const bool present = plain.find(id) >= 0;
      if (op < 5) {
        EXPECT_EQ(narrow.remove(id).ok(), present);
        EXPECT_EQ(wide.remove(id).ok(), present);
        if (present) {
          const auto k = static_cast<std::size_t>(plain.find(id));
          plain.list[k] = plain.list.back();
          plain.list.pop_back();
        }
      } else if (op < 9) {
        EXPECT_EQ(narrow.insert(id).ok(), !present);
        EXPECT_EQ(wide.insert(id).ok(), !present);
        if (!present) plain.list.push_back(id);
      } else {
        narrow.clear();
        wide.clear();
        plain.list.clear();
      }
      ASSERT_EQ(list_of(narrow), plain.list) << "step " << step;
      ASSERT_EQ(list_of(wide), plain.list) << "step " << step;
      ASSERT_EQ(narrow.len(), plain.list.size());
      ASSERT_EQ(wide.len(), plain.list.size());
      for (std::size_t j = 0; j < n + 5; ++j) {
        const std::ptrdiff_t k = plain.find(j);
        ASSERT_EQ(narrow.contains(j), k >= 0) << "id " << j;
        ASSERT_EQ(wide.contains(j), k >= 0) << "id " << j;
        if (k >= 0) {
          EXPECT_EQ(narrow.position(j), static_cast<std::size_t>(k));
          EXPECT_EQ(wide.position(j), static_cast<std::size_t>(k));
        }
      }
      if (!plain.list.empty()) {
        EXPECT_EQ(*narrow.last(), plain.list.back());
        EXPECT_EQ(*wide.first(), plain.list.front());
        EXPECT_EQ(*wide.get(plain.list.size() - 1), plain.list.back());
      }
      EXPECT_FALSE(wide.get(plain.list.size()).ok());
    }
  }
}

TEST(Indices, WideStorageRenamesLikeNarrow) {
  for (const bool wide : {false, true}) {
    Indices x = wide ? reference::wide_indices(5) : Indices(5);
    ASSERT_TRUE(x.remove(1).ok());  // 0, 4, 2, 3
    x.rename(std::vector<std::size_t>{3, 0, 4, 1, 2});
    EXPECT_EQ(list_of(x), (std::vector<std::size_t>{3, 2, 4, 1}));
    EXPECT_FALSE(x.contains(0));
    EXPECT_EQ(x.position(4), 2u);
    ASSERT_TRUE(x.remove(3).ok());
    EXPECT_EQ(list_of(x), (std::vector<std::size_t>{1, 2, 4}));
  }
}

// Renaming by the inverse map, in place, agrees with renaming by the map in
// both widths and for both widths of the inverse's entries.
TEST(Indices, RenameByOldNamesAgreesWithRenameByNewNames) {
  const std::vector<std::size_t> new_of = {3, 0, 4, 1, 2};
  std::vector<std::size_t> old_of(5);
  for (std::size_t i = 0; i < 5; ++i) old_of[new_of[i]] = i;
  const std::vector<std::uint32_t> old_of_32(old_of.begin(), old_of.end());
  for (const bool wide : {false, true}) {
    for (const bool narrow_names : {false, true}) {
      Indices a = wide ? reference::wide_indices(5) : Indices(5);
      Indices b = wide ? reference::wide_indices(5) : Indices(5);
      for (Indices* x : {&a, &b}) {
        ASSERT_TRUE(x->remove(1).ok());
        ASSERT_TRUE(x->remove(4).ok());  // 0, 3, 2
      }
      a.rename(new_of);
      if (narrow_names)
        b.rename_by_old(std::span<const std::uint32_t>(old_of_32));
      else
        b.rename_by_old(std::span<const std::size_t>(old_of));
      EXPECT_EQ(list_of(b), (std::vector<std::size_t>{3, 1, 4}));
      EXPECT_EQ(list_of(a), list_of(b));
      for (std::size_t id = 0; id < 5; ++id) {
        ASSERT_EQ(a.contains(id), b.contains(id)) << id;
        if (a.contains(id)) {
          EXPECT_EQ(a.position(id), b.position(id));
        }
      }
    }
  }
}

// Widening in the middle of a run keeps the swap-remove order, the absent
// marks of removed ids and the room reserved for n entries.
TEST(Indices, WidenKeepsOrderAbsentMarksAndRoom) {
  Indices x(6);
  ASSERT_TRUE(x.remove(1).ok());  // 0, 5, 2, 3, 4
  ASSERT_TRUE(x.remove(3).ok());  // 0, 5, 2, 4
  x.widen();
  EXPECT_TRUE(x.is_wide());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{0, 5, 2, 4}));
  EXPECT_FALSE(x.contains(1));
  EXPECT_FALSE(x.contains(3));
  EXPECT_EQ(x.position(4), 3u);
  ASSERT_TRUE(x.remove(0).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{4, 5, 2}));
  ASSERT_TRUE(x.insert(3).ok());
  ASSERT_TRUE(x.insert(1).ok());
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{4, 5, 2, 3, 1}));
  EXPECT_FALSE(x.insert(5).ok());
  x.widen();  // a wide set stays as it is
  EXPECT_EQ(list_of(x), (std::vector<std::size_t>{4, 5, 2, 3, 1}));
}

// The list view: random access, iterator arithmetic and range-for give the
// same ids as operator[] on the set, for both widths.
TEST(Indices, ListViewReadsBothWidths) {
  for (const bool wide : {false, true}) {
    Indices x = wide ? reference::wide_indices(6) : Indices(6);
    ASSERT_TRUE(x.remove(2).ok());  // 0, 1, 5, 3, 4
    const ovisk_utils::IdsView v = x.list();
    ASSERT_EQ(v.size(), 5u);
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v[2], 5u);
    EXPECT_EQ(v.end() - v.begin(), 5);
    EXPECT_EQ(*(v.begin() + 3), 3u);
    EXPECT_EQ(v.begin()[4], 4u);
    EXPECT_EQ(*(v.end() - 1), 4u);
    std::vector<std::size_t> seen;
    for (const std::size_t id : v) seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 5, 3, 4}));
    std::vector<std::size_t> first_three(v.begin(), v.begin() + 3);
    EXPECT_EQ(first_three, (std::vector<std::size_t>{0, 1, 5}));
    // Copies replace what the target held, longer or shorter.
    std::vector<std::size_t> out(7, 9);
    v.first(2).copy_to(out);
    EXPECT_EQ(out, (std::vector<std::size_t>{0, 1}));
    v.copy_to(out);
    EXPECT_EQ(out, (std::vector<std::size_t>{0, 1, 5, 3, 4}));
    EXPECT_EQ(v.first(0).size(), 0u);
    x.clear();
    EXPECT_TRUE(x.list().empty());
  }
}
