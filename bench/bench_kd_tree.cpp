// k-d tree timings: build over N uniform random points, 10^6 nearest-neighbour
// queries (k = 1) by unit id, and the removal of every unit one by one.
//
//   bench_kd_tree [bucket_size [repeats]]      (defaults 10 and 1)
//
// With repeats > 1 each cell is the fastest of that many runs, which steadies
// the numbers on a shared machine.
// Build with -DCMAKE_BUILD_TYPE=Release for meaningful numbers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"

using ovisk_utils::Matrix;
using ovisk_utils::Node;
using ovisk_utils::Searcher;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall-clock seconds of the three phases of one run; main later lowers each field on its own, so a
// merged Timing can mix phases from different runs.
struct Timing {
  double build;
  double queries;
  double removal;
};

// The seed depends only on n and dims (10000 units in 2 dimensions give 310002), so repeats and
// other bucket sizes face the same points, queries and removal order. n must be at least 1, or n -
// 1 wraps around in the query distribution.
Timing run(std::size_t n, std::size_t dims, std::size_t bucket_size, std::size_t n_queries) {
  std::mt19937_64 gen(n * 31 + dims);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  std::vector<double> x(n * dims);
  for (double& v : x) v = unif(gen);
  const Matrix data(std::move(x), n);
  std::vector<std::size_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  std::vector<std::size_t> query_ids(n_queries);
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  for (std::size_t& q : query_ids) q = pick(gen);
  // Shuffled before any clock starts, so units leave in random rather than id order and the
  // shuffle costs no measured time.
  std::vector<std::size_t> removal = ids;
  std::shuffle(removal.begin(), removal.end(), gen);

  Timing t{};
  auto start = Clock::now();
  auto built = Node::new_(data, bucket_size, ovisk_utils::midpoint_slide, ids);
  if (!built.ok()) std::abort();
  Node tree = std::move(built).value();
  t.build = seconds_since(start);

  // Built before the clock restarts, which keeps the searcher's setup out of the query time.
  Searcher searcher(data, 1);
  std::size_t found = 0;
  start = Clock::now();
  for (std::size_t q : query_ids) {
    searcher.find_neighbours_of_id(tree, q);
    // The running sum lets the check below confirm the work; it is a lower bound, so queries
    // listing more than one neighbour still pass.
    found += searcher.neighbours().size();
  }
  t.queries = seconds_since(start);
  if (found < n_queries) std::abort();  // every unit has a neighbour

  std::size_t removed = 0;
  start = Clock::now();
  // This phase comes last because it uses up the tree the queries need. Each id occurs once in the
  // permutation, so the count must end at n.
  for (std::size_t id : removal) removed += tree.remove_unit(id);
  t.removal = seconds_since(start);
  if (removed != n) std::abort();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bucket_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const std::size_t repeats = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  const std::size_t n_queries = 1000000;
  std::printf("bucket size %zu, %zu queries (k = 1, by unit id), fastest of %zu\n\n", bucket_size,
              n_queries, repeats);
  std::printf("| dims | N | build (s) | queries (s) | build + queries (s) | remove all (s) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (std::size_t dims : {2u, 5u}) {
    for (std::size_t n : {10000u, 100000u, 1000000u}) {
      // This run is unconditional, so a repeats value of 0 still measures once.
      Timing t = run(n, dims, bucket_size, n_queries);
      for (std::size_t r = 1; r < repeats; ++r) {
        const Timing u = run(n, dims, bucket_size, n_queries);
        t.build = std::min(t.build, u.build);
        t.queries = std::min(t.queries, u.queries);
        t.removal = std::min(t.removal, u.removal);
      }
      // The sum adds separate minima: runs of 0.5 + 0.9 and 0.4 + 1.0 print 1.3, though each took
      // 1.4.
      std::printf("| %zu | %zu | %.3f | %.3f | %.3f | %.3f |\n", dims, n, t.build, t.queries,
                  t.build + t.queries, t.removal);
    }
  }
  return 0;
}
