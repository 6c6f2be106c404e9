// The k-d tree build ticks the random source it is given (drawing nothing),
// so that a host can end a long build: often enough, without changing the
// tree, and a tick that throws ends the build with nothing left behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "scripted_random.h"
#include "tree_fixtures.h"

using ovisk_utils::Matrix;
using ovisk_utils::Node;
using ovisk_utils::NodeLeaf;
using testing_support::all_ids;
using testing_support::StreamRandom;

namespace {

// Counts its ticks and throws at tick `throw_at` (0: never); draws nothing.
class Ticks : public ovisk_utils::RandomSource {
 public:
  explicit Ticks(std::size_t throw_at = 0) : throw_at_(throw_at) {}
  double uniform() override { throw std::logic_error("the build drew a uniform"); }
  void tick() override {
    if (++ticks_ == throw_at_) throw std::runtime_error("stopped");
  }
  std::size_t ticks() const { return ticks_; }

 private:
  std::size_t throw_at_;
  std::size_t ticks_ = 0;
};

Matrix random_points(std::size_t n, std::size_t dims) {
  StreamRandom r(n + dims);
  std::vector<double> x(n * dims);
  for (double& v : x) v = r.uniform();
  return Matrix(std::move(x), n);
}

std::vector<std::vector<std::size_t>> leaves(const Node& tree) {
  std::vector<std::vector<std::size_t>> out;
  tree.for_each_leaf(
      [&](const NodeLeaf& leaf) { out.emplace_back(leaf.units.begin(), leaf.units.end()); });
  return out;
}

TEST(KdTreeTicks, TheBuildTicksAtLargeNodesAndBuildsTheSameTree) {
  const std::size_t n = 100000;
  // 2 columns: the rows travel with their units; 9: they are read by id.
  for (const std::size_t dims : {2u, 9u}) {
    SCOPED_TRACE(dims);
    const Matrix data = random_points(n, dims);
    Ticks ticks;
    auto with = Node::new_(data, 10, ovisk_utils::midpoint_slide, all_ids(n), &ticks);
    auto without = Node::new_(data, 10, ovisk_utils::midpoint_slide, all_ids(n));
    ASSERT_TRUE(with.ok() && without.ok());
    EXPECT_EQ(leaves(with.value()), leaves(without.value()));
    // At least one tick per 4096 units: every node of that many ticks, and
    // each level of the tree holds n units.
    EXPECT_GE(ticks.ticks(), n / 4096);
  }
}

TEST(KdTreeTicks, ATickThatThrowsEndsTheBuild) {
  const std::size_t n = 50000;
  const Matrix data = random_points(n, 2);
  for (const std::size_t at : {1u, 2u, 3u, 7u}) {
    Ticks ticks(at);
    EXPECT_THROW((void)Node::new_(data, 4, ovisk_utils::midpoint_slide, all_ids(n), &ticks),
                 std::runtime_error)
        << "tick " << at;
  }
}

}  // namespace
