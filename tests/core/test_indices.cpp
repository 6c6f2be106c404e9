#include <gtest/gtest.h>

#include <vector>

#include "ovisk_utils/src/indices.h"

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
