#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ovisk_pikset/src/slot_pool.h"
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
