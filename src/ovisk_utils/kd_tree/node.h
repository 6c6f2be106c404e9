// The mutable k-d tree over the rows of a data matrix.
//
// Built once by the sliding-midpoint rule; afterwards units only leave their
// leaves (or come back), the partition itself never changes. The same tie
// rule (left_inclusive) steers build, insertion, removal and search.
#pragma once

#include <cmath>
#include <cstdint>
#include <concepts>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_utils/error.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/ticker.h"

namespace ovisk_utils {

struct NodeBranch;
struct NodeLeaf;

// What Node::find_neighbours drives: the query point, the units of each leaf
// it visits, and the test whether a far cell at squared plane distance
// `diff2` may still hold a unit to keep.
template <class S>
concept TreeSearcher = requires(S& s, const NodeLeaf& leaf, double diff2) {
  { s.unit() } -> std::convertible_to<std::span<const double>>;
  s.add_neighbours_from_node(leaf);
  { s.search_far(diff2) } -> std::same_as<bool>;
};

// The nodes of one tree live in one region owned by the root, so that a
// descent walks through nearby memory instead of blocks scattered among the
// leaves' unit lists. Nodes are destroyed in place; the region is released
// with the root. Allocation only moves forward: it starts in a block the
// caller owns and continues in blocks of its own, each twice the last.
class NodeArena {
 public:
  NodeArena(std::byte* first, std::size_t bytes) : next_(first), left_(first ? bytes : 0),
                                                   block_bytes_(bytes) {}
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // `bytes` of memory aligned to `align` (a power of two), valid until the
  // arena is destroyed.
  void* allocate(std::size_t bytes, std::size_t align);

 private:
  std::byte* next_;
  std::size_t left_;
  std::size_t block_bytes_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

// What the root of a tree keeps for all its nodes: the view of the data, the
// regions of the nodes, and the units of all leaves with their coordinates,
// each in one array in leaf order (a leaf is a slot of both). Only the root
// points at the store, so that a node below it is one word, and a query that
// moves from leaf to leaf reads nearby memory.
struct NodeStore {
  NodeStore(MatrixView d, std::size_t branch_block, std::size_t leaf_block,
            std::vector<std::size_t> units, bool rows_travel, Ticker* ticks = nullptr);

  MatrixView data;
  // The branches have a region of their own, apart from the leaves, so that
  // a descent reads nothing but branches until it reaches a leaf: a branch
  // and its left child sit side by side, and more of the tree's upper levels
  // stay in the caches. Both regions start in a block of their own (large
  // pages preferred, as for the arrays below: a query reads them at random
  // places). A leaf that outgrows its slot moves to the leaves' region.
  std::unique_ptr<std::byte[]> first_block;
  NodeArena arena;
  std::unique_ptr<std::byte[]> first_leaf_block;
  NodeArena leaf_arena;
  // The root's branch or leaf, tagged as a node below the root tags it.
  std::uintptr_t root = 0;
  std::vector<std::size_t> ids;
  std::vector<double> coords;  // coords[k * ncol + c] = coordinate c of ids[k]
  std::size_t leaves = 0;
  // Whether the build moves each unit's coordinates along with it (filled in
  // list order first), so that it reads them in order instead of at random.
  bool rows_travel = false;
  // While the tree is built: the run's ticker (a design's random source,
  // which draws nothing for it), ticked as the coordinates are copied and at
  // the start of every node of at least kTickUnits units, so that a host can
  // end a long build from there. Null otherwise.
  Ticker* ticks = nullptr;
  static constexpr std::size_t kTickUnits = 4096;
  // Units renamed in leaf order keep reading their original rows: unit u's
  // row of `data` is rows32[u] or rows64[u] (neither set: row u).
  const std::uint32_t* rows32 = nullptr;
  const std::size_t* rows64 = nullptr;

  std::size_t row_of(std::size_t u) const {
    return rows32 ? rows32[u] : rows64 ? rows64[u] : u;
  }

  // For a run that knows its next query unit a while before it asks (lpm2):
  // what a query of a unit reads first, found without walking the tree, so
  // that it can be asked for ahead. Only hints: a stale one asks for memory
  // the tree still owns and changes nothing. Made by Node::make_query_hints.
  static constexpr std::size_t kHintBranches = 12;
  static constexpr std::uint32_t kNoHint = std::numeric_limits<std::uint32_t>::max();
  struct alignas(64) QueryHint {
    const NodeLeaf* leaf;
    // The leaf's slot of `ids` and `coords` as built: from, count.
    std::uint32_t from;
    std::uint32_t count;
    // The deepest branches above the leaf, as places of a branch's size
    // from `branch_base` (kNoHint: none, or outside the first block).
    std::uint32_t branches[kHintBranches];
  };
  // The branches' first block, from its first place aligned for a branch
  // (where the arena puts the first one), and its length from there.
  std::uintptr_t branch_base = 0;
  std::size_t branch_bytes = 0;
  // hint_of[unit] indexes `hints` (kNoHint for a unit the tree did not hold
  // when they were made); both are empty without hints.
  std::vector<std::uint32_t> hint_of;
  std::vector<QueryHint> hints;
};

class Node {
 public:
  // Fails with GhostIndex for the first id that is not a row of `data`, and
  // with InvalidBucketSize for a bucket size of 0. Reorders `units`. With
  // `ticks`, the build ticks it (draws nothing) between its passes over all
  // units and at every node of at least NodeStore::kTickUnits units, so the
  // longest stretch without a tick is one pass; whatever tick() throws ends
  // the build.
  static Result<Node, NodeError> new_(MatrixView data, std::size_t bucket_size,
                                      SplitMethod split_method, std::span<std::size_t> units,
                                      Ticker* ticks = nullptr);
  // The same, building in the list it takes over (no copy of the ids).
  static Result<Node, NodeError> new_(MatrixView data, std::size_t bucket_size,
                                      SplitMethod split_method, std::vector<std::size_t>&& units,
                                      Ticker* ticks = nullptr);
  // Per column, the smallest and largest coordinate of the units (NaN skipped);
  // (largest finite double, its negative) for a column without numbers.
  static Borders borders(MatrixView data, std::span<const std::size_t> units);
  // The subtree over `units`, a slice of `store.ids`, in the cell `borders`,
  // left child built first; its nodes are placed in the store's arena, each
  // parent before its children, and each leaf takes its slice of the store's
  // ids and the matching coordinates as its slot.
  static Node create(NodeStore& store, std::size_t bucket_size, SplitMethod split_method,
                     std::span<std::size_t> units, Borders borders);

  // Walks to the leaf whose cell holds unit `id` and adds (insert) or removes
  // it there. True when the leaf changed. `id` must be a row of the data.
  bool traverse_and_alter_unit(std::size_t id, bool insert);
  // The two directions by name: a decided unit leaves the neighbour search,
  // and the hierarchical design puts units back.
  bool remove_unit(std::size_t id) { return traverse_and_alter_unit(id, false); }
  bool insert_unit(std::size_t id) { return traverse_and_alter_unit(id, true); }

  // Hands the units of every leaf the searcher cannot exclude to it, near
  // side first. Adds to the searcher's list; callers reset it.
  template <TreeSearcher S>
  void find_neighbours(S& searcher) const;
  template <TreeSearcher S>
  void find_neighbours_in(S& searcher, double box2, double* offsets) const;

  // How many leaves the tree has (the numbers of NodeLeaf::index).
  std::size_t leaf_count() const { return store().leaves; }
  // Calls f(leaf) for every leaf, left before right.
  template <class F>
  void for_each_leaf(F&& f) const;
  // Renames every unit to new_of[unit] and points the tree at `data`, whose
  // row new_of[i] must equal row i of the current data: the partition, the
  // order within each leaf and the copied coordinates stay as they are. Not
  // for a tree renamed in leaf order.
  void rename(MatrixView data, std::span<const std::size_t> new_of);
  // Renames the unit at place k of the leaves, in leaf order, to k; unit k
  // keeps reading row old_of[k] of the data (old_of, which must outlive the
  // tree, lists the leaves' units in leaf order first). Only on the root of
  // a tree as built: no unit has left or entered.
  void rename_to_leaf_order(std::span<const std::uint32_t> old_of);
  void rename_to_leaf_order(std::span<const std::size_t> old_of);

  // Makes the store's query hints (see NodeStore::QueryHint), one per leaf
  // and one place per unit; a renaming drops them. On the root.
  void make_query_hints();
  // Asking ahead for what a query of unit `id` reads first, in two steps,
  // each to be given time before the next: first the place of the unit's
  // hint, then the hint; the third, what the hint names (the leaf, its units
  // and coordinates, the branches above it). Change nothing; without hints
  // they do nothing. On the root.
  void prefetch_hint_place(std::size_t id) const {
#if defined(__GNUC__) || defined(__clang__)
    const NodeStore& s = store();
    if (id < s.hint_of.size()) __builtin_prefetch(s.hint_of.data() + id);
#else
    (void)id;
#endif
  }
  void prefetch_hint(std::size_t id) const {
#if defined(__GNUC__) || defined(__clang__)
    const NodeStore& s = store();
    if (id >= s.hint_of.size() || s.hint_of[id] == NodeStore::kNoHint) return;
    __builtin_prefetch(s.hints.data() + s.hint_of[id]);
#else
    (void)id;
#endif
  }
  void prefetch_query(std::size_t id) const;
  // What unit `id`'s hint names: its leaf, and the k-th branch above the
  // leaf (0: its parent); null when it names none.
  const NodeLeaf* hinted_leaf(std::size_t id) const;
  const NodeBranch* hinted_branch(std::size_t id, std::size_t k) const;
  // Asks the processor for the coordinates of unit `id`; changes nothing.
  void prefetch_row(std::size_t id) const {
#if defined(__GNUC__) || defined(__clang__)
    const NodeStore& s = store();
    const MatrixView& d = s.data;
    const double* at = d.data().data() + s.row_of(id);
    for (std::size_t c = 0; c < d.ncol(); ++c) __builtin_prefetch(at + c * d.nrow());
#else
    (void)id;
#endif
  }
  // The coordinates of unit `id` (its row of the data, through the renaming).
  void row_into(std::size_t id, std::span<double> out) const {
    const NodeStore& s = store();
    s.data.row_into(s.row_of(id), out);
  }

  Node(Node&&) noexcept;
  Node& operator=(Node&&) noexcept;
  ~Node();

  MatrixView data() const { return store().data; }
  // Asks the processor to fetch this node's branch or leaf; changes nothing.
  void prefetch() const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(reinterpret_cast<const void*>(node_word() & ~kLeafBit));
#endif
  }
  bool is_leaf() const { return (node_word() & kLeafBit) != 0; }
  const NodeBranch* branch() const { return as_branch(); }
  const NodeLeaf* leaf() const { return as_leaf(); }

 private:
  void rename_units(std::span<const std::size_t> new_of);
  void drop_query_hints();
  void hint_leaves(NodeStore& s, std::vector<const NodeBranch*>& path) const;
  template <class Id>
  void rename_to_leaf_order_as(std::span<const Id> old_of);
  // A leaf's slot is full: move it to a larger one in the arena.
  void grow_leaf(NodeLeaf& leaf);
  explicit Node(NodeBranch* b) : word_(reinterpret_cast<std::uintptr_t>(b)) {}
  explicit Node(NodeLeaf* l) : word_(reinterpret_cast<std::uintptr_t>(l) | kLeafBit) {}
  // The root of a tree: owns `store`, whose `root` holds its branch or leaf.
  explicit Node(std::unique_ptr<NodeStore> store)
      : word_(reinterpret_cast<std::uintptr_t>(store.release()) | kRootBit) {}
  bool is_root() const { return (word_ & kRootBit) != 0; }
  NodeStore* root_store() const { return reinterpret_cast<NodeStore*>(word_ & ~kRootBit); }
  // The store, which only the root reaches.
  NodeStore& store() const {
    OVISK_ASSERT(is_root());
    return *root_store();
  }
  // The branch or leaf word: the root's is kept in its store.
  std::uintptr_t node_word() const { return is_root() ? root_store()->root : word_; }
  NodeBranch* as_branch() const {
    const std::uintptr_t w = node_word();
    return (w & kLeafBit) ? nullptr : reinterpret_cast<NodeBranch*>(w);
  }
  NodeLeaf* as_leaf() const {
    const std::uintptr_t w = node_word();
    return (w & kLeafBit) ? reinterpret_cast<NodeLeaf*>(w & ~kLeafBit) : nullptr;
  }
  // Destroys the branch or leaf in place (its memory stays with the arena)
  // and, at the root, the store after them.
  void destroy();

  // Below the root: the branch or the leaf, placed in the store's regions
  // and told apart by the low bit (both are aligned to at least 8 bytes).
  // The root: its store, tagged by the next bit. 0 after a move.
  static constexpr std::uintptr_t kLeafBit = 1;
  static constexpr std::uintptr_t kRootBit = 2;
  std::uintptr_t word_ = 0;
};

// A store's address leaves the two tag bits free.
static_assert(sizeof(Node) == sizeof(std::uintptr_t) && alignof(NodeStore) >= 4);

// A branch holds its two children in place: one allocation per branch, so a
// descent touches one block per level. Each child is one word, so a branch
// takes half a cache line, aligned so that it never spans two.
struct alignas(32) NodeBranch {
  Node l;
  Node r;
  double value;
  std::uint32_t dim;
  bool left_inclusive;

  // Whether coordinate x (in `dim`) belongs to `l`: below `value`, or equal
  // to it when left_inclusive; NaN never does. For finite numbers this is the
  // sign of x - value; comparing directly also keeps an infinite coordinate
  // on the side the partition put it when `value` is the same infinity.
  bool goes_left(double x) const { return x < value || (x == value && left_inclusive); }
};

// A leaf: its units, and their coordinates copied row by row, so that a
// search scans one contiguous block instead of gathering each unit's row
// from the column-major data. Both live in the leaf's slot of the store's
// arrays (or, once the leaf outgrew it, in a larger slot in the arena), with
// room for `capacity` units; both change together.
struct NodeLeaf {
  std::span<std::size_t> units;
  // coords[k * ncol + c] = coordinate c of units[k].
  double* coords;
  std::size_t ncol;
  std::size_t capacity;
  // The leaf's number: leaves are numbered 0, 1, ... left to right.
  std::size_t index;

  // Asks the processor for the leaf's coordinates at once, rather than line
  // by line as a scan reaches them (a scan reads the ids of the few units
  // that pass its distance test only); changes nothing.
  void prefetch() const {
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::size_t kLine = 64;
    const auto* c = reinterpret_cast<const char*>(coords);
    const std::size_t coord_bytes = units.size() * ncol * sizeof(double);
    for (std::size_t b = 0; b < coord_bytes; b += kLine) __builtin_prefetch(c + b);
#endif
  }

  // Squared distance from `point` to the k-th unit, summed in column order
  // as Matrix::distance_to_row does (0 + the first term is that term).
  double distance(std::size_t k, std::span<const double> point) const {
    const double* x = coords + k * ncol;
    double sum = 0.0;
    for (std::size_t c = 0; c < ncol; ++c) {
      const double d = x[c] - point[c];
      sum += d * d;
    }
    return sum;
  }
};

template <class F>
void Node::for_each_leaf(F&& f) const {
  if (const NodeLeaf* leaf = as_leaf()) {
    f(*leaf);
    return;
  }
  as_branch()->l.for_each_leaf(f);
  as_branch()->r.for_each_leaf(f);
}

inline Node::Node(Node&& o) noexcept : word_(std::exchange(o.word_, 0)) {}

inline Node& Node::operator=(Node&& o) noexcept {
  if (this != &o) {
    destroy();
    word_ = std::exchange(o.word_, 0);
  }
  return *this;
}

inline Node::~Node() { destroy(); }

// The nodes go before the store whose regions hold them.
inline void Node::destroy() {
  if (NodeLeaf* leaf = as_leaf())
    leaf->~NodeLeaf();
  else if (NodeBranch* branch = as_branch())
    branch->~NodeBranch();
  if (is_root()) delete root_store();
  word_ = 0;
}

// Depth first, near side first. A far cell is searched when the searcher may
// still keep a unit at the squared distance of the cell; the test is ">=", so
// cells at exactly the current largest distance are searched and ties kept.
// The distance of a cell is built up from the distances to the cutting
// planes met on the way down, one per dimension (the nearest point of the
// cell lies at least that far along each dimension). Skipping a cell the
// cutting plane alone would not rule out changes nothing: every unit in it
// lies farther than the searcher would keep.
template <TreeSearcher S>
void Node::find_neighbours(S& searcher) const {
  constexpr std::size_t kMaxDims = 32;
  const std::size_t ncol = searcher.unit().size();
  if (ncol > kMaxDims) {
    find_neighbours_in(searcher, 0.0, nullptr);
    return;
  }
  double offsets[kMaxDims] = {};
  find_neighbours_in(searcher, 0.0, offsets);
}

// `box2` is the squared distance of this node's cell, `offsets` its terms by
// dimension (null: only the cutting plane is used, as for many dimensions).
template <TreeSearcher S>
void Node::find_neighbours_in(S& searcher, double box2, double* offsets) const {
  if (const NodeLeaf* leaf = as_leaf()) {
    leaf->prefetch();
    searcher.add_neighbours_from_node(*leaf);
    return;
  }
  const NodeBranch& b = *as_branch();
  const double x = searcher.unit()[b.dim];
  const bool go_left = b.goes_left(x);
  // Near the leaves the far side is searched more often than not: its node
  // is asked for while the near side is searched.
  (go_left ? b.r : b.l).prefetch();
  (go_left ? b.l : b.r).find_neighbours_in(searcher, box2, offsets);
  // Distance to the cutting plane along `dim`. A coordinate equal to the
  // cut value is at distance 0, also when both are the same infinity (where
  // the difference would be NaN and would wrongly prune the far side).
  const double diff = x == b.value ? 0.0 : x - b.value;
  if (!offsets) {
    if (searcher.search_far(diff * diff)) (go_left ? b.r : b.l).find_neighbours_in(searcher, 0.0, nullptr);
    return;
  }
  const double old = offsets[b.dim];
  const double far2 = box2 - old * old + diff * diff;
  // A NaN box distance (from a NaN or infinite coordinate) falls back to the
  // plane distance, which the searchers handle as before.
  const double test = std::isnan(far2) ? diff * diff : far2;
  if (searcher.search_far(test)) {
    offsets[b.dim] = diff;
    (go_left ? b.r : b.l).find_neighbours_in(searcher, std::isnan(far2) ? box2 : far2, offsets);
    offsets[b.dim] = old;
  }
}

}  // namespace ovisk_utils
