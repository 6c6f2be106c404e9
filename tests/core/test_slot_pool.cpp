#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ovisk_pikset/slot_pool.h"
#include "scripted_random.h"

using ovisk_pikset::SlotPool;
using testing_support::StreamRandom;

// Random pushes, filters, clears and releases over a few owners, checked
// after every operation against one std::vector per owner: lists keep their
// items and order through the moves of growing slots and of compaction.
TEST(SlotPool, ListsSurviveGrowthAndCompaction) {
  for (std::size_t owners : {1, 3, 40}) {
    SCOPED_TRACE(owners);
    StreamRandom g(owners);
    SlotPool<std::size_t> pool(owners);
    std::vector<std::vector<std::size_t>> model(owners);
    for (std::size_t step = 0; step < 20000; ++step) {
      const std::size_t o = g.integer_below(owners);
      const std::size_t what = g.integer_below(100);
      if (what < 80) {
        pool.push(o, step);
        model[o].push_back(step);
      } else if (what < 90) {
        const std::size_t r = 2 + g.integer_below(3);
        pool.keep_if(o, [r](std::size_t x) { return x % r != 0; });
        std::erase_if(model[o], [r](std::size_t x) { return x % r == 0; });
      } else if (what < 95) {
        pool.clear(o);
        model[o].clear();
      } else {
        pool.release(o);
        model[o].clear();
      }
      const auto items = pool.items(o);
      ASSERT_EQ(std::vector<std::size_t>(items.begin(), items.end()), model[o]) << "step " << step;
      if (step % 97 != 0) continue;
      for (std::size_t other = 0; other < owners; ++other) {
        const auto all = pool.items(other);
        ASSERT_EQ(std::vector<std::size_t>(all.begin(), all.end()), model[other])
            << "step " << step << ", owner " << other;
      }
    }
  }
}

// With a limit, the array never holds room for more items than it; a list
// that finds no room is left empty (the others keep theirs), and room freed
// by released lists serves later ones.
TEST(SlotPool, AssignStaysWithinTheLimit) {
  for (const std::size_t limit : {0, 7, 64, 500}) {
    SCOPED_TRACE(limit);
    const std::size_t owners = 12;
    StreamRandom g(limit + 1);
    SlotPool<std::size_t> pool(owners, limit);
    std::vector<std::vector<std::size_t>> model(owners);
    // The room of each owner's slot: a list moves to a slot of its own size
    // only when it outgrows the one it has.
    std::vector<std::size_t> slot(owners, 0);
    std::size_t failed = 0, kept_after_failure = 0;
    for (std::size_t step = 0; step < 5000; ++step) {
      const std::size_t o = g.integer_below(owners);
      if (g.integer_below(4) == 0) {
        pool.release(o);
        model[o].clear();
        slot[o] = 0;
      } else {
        std::vector<std::size_t> items(g.integer_below(80));
        for (std::size_t& x : items) x = step * 100 + g.integer_below(100);
        std::size_t taken = 0;
        for (std::size_t other = 0; other < owners; ++other)
          if (other != o) taken += slot[other];
        const bool ok = pool.assign(o, items);
        // Room is refused only when the other slots leave too little.
        if (!ok) {
          ASSERT_GT(taken + items.size(), limit) << "step " << step;
          ++failed;
        } else if (failed > 0) {
          ++kept_after_failure;
        }
        model[o] = ok ? items : std::vector<std::size_t>{};
        slot[o] = !ok ? 0 : std::max(slot[o], items.size());
      }
      ASSERT_LE(pool.room(), limit) << "step " << step;
      for (std::size_t other = 0; other < owners; ++other) {
        const auto all = pool.items(other);
        ASSERT_EQ(std::vector<std::size_t>(all.begin(), all.end()), model[other])
            << "step " << step << ", owner " << other;
      }
    }
    if (limit < 500) {
      EXPECT_GT(failed, 0u);
    }
    if (limit >= 64) {
      EXPECT_GT(kept_after_failure, 0u);
    }
  }
}
