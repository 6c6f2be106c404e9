#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <vector>

#include "ovisk_utils/stable_sort.h"

namespace {

struct Item {
  int key;
  std::size_t arrival;
  bool operator==(const Item&) const = default;
};

bool by_key(const Item& a, const Item& b) { return a.key < b.key; }

}  // namespace

// The result is the one stable order, whatever the input's shape: random
// keys with many ties, sorted, reversed and constant inputs, on both sides of
// the run length and of the merge widths.
TEST(StableSort, EqualsTheStandardStableSortOnTiedKeys) {
  std::mt19937_64 gen(7);
  std::vector<Item> scratch;
  for (const std::size_t n : {0, 1, 2, 15, 16, 17, 20, 21, 32, 33, 64, 100, 257, 1000}) {
    for (const int distinct : {1, 3, 50}) {
      for (int shape = 0; shape < 4; ++shape) {
        std::vector<Item> items(n);
        for (std::size_t i = 0; i < n; ++i) {
          int key = static_cast<int>(gen() % static_cast<unsigned>(distinct));
          if (shape == 1) key = static_cast<int>(i * distinct / (n + 1));
          if (shape == 2) key = static_cast<int>((n - i) * distinct / (n + 1));
          if (shape == 3) key = 0;
          items[i] = {key, i};
        }
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(), by_key);
        ovisk_utils::stable_sort(std::span<Item>(items), scratch, by_key);
        EXPECT_EQ(items, expected) << "n = " << n << ", distinct keys " << distinct
                                   << ", shape " << shape;
      }
    }
  }
}
