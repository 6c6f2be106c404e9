/*
 * Builds a k-d tree over rows of a matrix, then edits its leaves, renames its units and records
 * shortcuts to them. Control runs from new_ through borders and the NodeStore constructor into the
 * recursive create, which reorders the store's id list so that a finished leaf is a slice of it
 * with a matching slice of coordinates. The resulting root owns the store, and methods that call
 * store() work on that root only. Later edits change leaf contents but never branches, so a unit's
 * coordinates lead to the same leaf for as long as the data stays the same.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/kd_tree/node.h"

#include <algorithm>
#include <new>
#include <limits>
#include <type_traits>
#include <utility>

#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_utils/utils.h"

namespace ovisk_utils {

// Moves forward through the current block and opens a new one when padding plus bytes don't fit;
// what is left of the old block stays unused. Earlier blocks are kept, so places already handed
// out remain valid.
void* NodeArena::allocate(std::size_t bytes, std::size_t align) {
  // A lambda because next_ may change between its two uses. For align 8, an address with remainder
  // 5 gives (8 - 5) % 8 = 3 bytes of padding; the outer modulo turns 8 into 0 for an address
  // already aligned.
  const auto misalignment = [&] {
    return (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  };
  if (next_ == nullptr || misalignment() + bytes > left_) {
    // Including bytes + align ensures that the request fits whatever address the new block starts
    // at. An arena that began with no block gets 4096 bytes first, then 8192 if requests stay
    // small.
    block_bytes_ = std::max({2 * block_bytes_, bytes + align, std::size_t{4096}});
    blocks_.emplace_back(new std::byte[block_bytes_]);
    next_ = blocks_.back().get();
    left_ = block_bytes_;
  }
  const std::size_t skip = misalignment();
  std::byte* place = next_ + skip;
  next_ = place + bytes;
  left_ -= skip + bytes;
  return place;
}

// Members are initialized in the order they are declared, so each first block must stay declared
// before the arena that is given its address.
NodeStore::NodeStore(MatrixView d, std::size_t branch_block, std::size_t leaf_block,
                     std::vector<std::size_t> units, bool travel, Ticker* build_ticks)
    : data(d),
      first_block(branch_block > 0 ? new std::byte[branch_block] : nullptr),
      arena(first_block.get(), branch_block),
      first_leaf_block(leaf_block > 0 ? new std::byte[leaf_block] : nullptr),
      leaf_arena(first_leaf_block.get(), leaf_block),
      ids(std::move(units)),
      rows_travel(travel),
      ticks(build_ticks) {
  if (first_block) {
    const auto start = reinterpret_cast<std::uintptr_t>(first_block.get());
    constexpr std::uintptr_t kAlign = alignof(NodeBranch);
    // Rounds the start up to a branch boundary: with alignment 32, start 4112 becomes 4143 / 32 *
    // 32 = 4128. Query hints store branches as counts of branch-sized steps from here, so this
    // must match the place where the arena puts its first branch.
    branch_base = (start + kAlign - 1) / kAlign * kAlign;
    branch_bytes = branch_block > branch_base - start ? branch_block - (branch_base - start) : 0;
  }
  prefer_large_pages(first_block.get(), branch_block);
  prefer_large_pages(first_leaf_block.get(), leaf_block);
  const std::size_t ncol = d.ncol();
  // The leaves will hold raw pointers into coords, so its size must be final before create runs.
  reserve_preferring_large_pages(coords, ids.size() * ncol);
  // The first writes to the coordinates' fresh memory take a while for a
  // large tree (the system lays out its pages): filled in slices, with a tick
  // after each. The capacity is reserved, so the slices move nothing.
  constexpr std::size_t kSlice = std::size_t{1} << 18;
  // For 600000 units, `to` takes the values 262144, 524288 and 600000, giving three ticks.
  for (std::size_t from = 0; from < ids.size(); from += kSlice) {
    const std::size_t to = std::min(ids.size(), from + kSlice);
    // Growing the vector writes zeros. Real coordinates follow at once if rows travel, otherwise
    // when create makes the leaf that owns the places.
    coords.resize(to * ncol);
    if (rows_travel)
      for (std::size_t k = from; k < to; ++k)
        d.row_into(ids[k], std::span<double>(coords).subspan(k * ncol, ncol));
    if (ticks) ticks->tick();
  }
}

namespace {

// Up to this many columns the build moves rows along with their units.
constexpr std::size_t kTravelColumns = 8;

}  // namespace

Result<Node, NodeError> Node::new_(MatrixView data, std::size_t bucket_size,
                                   SplitMethod split_method, std::span<std::size_t> units,
                                   Ticker* ticks) {
  // The build works on a copy, so the caller's list is left untouched if it fails.
  auto built = new_(data, bucket_size, split_method,
                    std::vector<std::size_t>(units.begin(), units.end()), ticks);
  // The caller's list ends in the build's order, as if built in place.
  if (built.ok()) {
    const std::vector<std::size_t>& ids = built.value().store().ids;
    std::copy(ids.begin(), ids.end(), units.begin());
  }
  return built;
}

Result<Node, NodeError> Node::new_(MatrixView data, std::size_t bucket_size,
                                   SplitMethod split_method, std::vector<std::size_t>&& units,
                                   Ticker* ticks) {
  if (bucket_size == 0) return err(NodeError::invalid_bucket_size());
  OVISK_ASSERT(split_method != nullptr);
  // All ids are checked before any row is read; the borders and the splits rely on that.
  for (std::size_t id : units)
    if (id >= data.nrow()) return err(NodeError::ghost_index(id));
  if (ticks) ticks->tick();
  // Must come before units is moved into the store below, which leaves the list without its ids.
  Borders cell = borders(data, units);
  if (ticks) ticks->tick();
  // Leaves hold half a bucket or more, mostly; the regions grow beyond this
  // guess if needed.
  const std::size_t nodes = 2 * (units.size() / bucket_size + 1);
  // The sliding midpoint reads every unit's coordinate once per level; with
  // the rows moved along it reads them in order.
  const bool travel = split_method == &midpoint_slide && data.ncol() <= kTravelColumns;
  // For 1000 units and buckets of 10, nodes is 2 * (100 + 1) = 202, for branches and leaves alike.
  // The extra alignof bytes cover the padding before the first node.
  auto store = std::make_unique<NodeStore>(data, nodes * sizeof(NodeBranch) + alignof(NodeBranch),
                                           nodes * sizeof(NodeLeaf) + alignof(NodeLeaf),
                                           std::move(units), travel, ticks);
  Node top = create(*store, bucket_size, split_method, store->ids, std::move(cell));
  // The ticker is only borrowed for the build, so the tree must not keep pointing at it.
  store->ticks = nullptr;
  // Taking the word out leaves 0 in `top`, whose destructor then destroys nothing; the root
  // returned below becomes the sole owner of the nodes.
  store->root = std::exchange(top.word_, 0);
  return Node(std::move(store));
}

Borders Node::borders(MatrixView data, std::span<const std::size_t> units) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Borders b(data.ncol(), {kMax, -kMax});
  for (std::size_t j = 0; j < data.ncol(); ++j) {
    auto& [lo, hi] = b[j];
    for (std::size_t id : units) {
      const double x = data.get(id, j);
      // A NaN coordinate fails both tests and is skipped.
      if (x < lo) lo = x;
      // Not an else branch: the first number has to set both ends. A single value 5 is below kMax
      // and above -kMax, giving {5, 5}.
      if (x > hi) hi = x;
    }
  }
  return b;
}

// Recurses on the two parts of `units` until a part fits a bucket or can't be split. The split
// must have reordered the slice so that the left child's units fill its first n_left places.
Node Node::create(NodeStore& store, std::size_t bucket_size, SplitMethod split_method,
                  std::span<std::size_t> units, Borders borders) {
  const MatrixView& data = store.data;
  const std::size_t ncol = data.ncol();
  // `units` must point into store.ids, because its position there also locates its coordinates: a
  // slice starting at place 10 with 3 columns starts at coords[30].
  const std::size_t offset = static_cast<std::size_t>(units.data() - store.ids.data());
  double* coords = store.coords.data() + offset * ncol;
  // Below kTickUnits a subtree builds in well under a millisecond.
  if (store.ticks && units.size() >= NodeStore::kTickUnits) store.ticks->tick();
  if (units.size() > bucket_size) {
    const auto split =
        store.rows_travel
            ? midpoint_slide_rows(borders, std::span<double>(coords, units.size() * ncol), ncol,
                                  units)
            : split_method(borders, data, units);
    if (split) {
      // The parent's place is taken before the children are built.
      void* place = store.arena.allocate(sizeof(NodeBranch), alignof(NodeBranch));
      // The second test protects the narrowing to 32 bits when the branch is constructed.
      OVISK_ASSERT(split->dimension < data.ncol() &&
                   split->dimension <= std::numeric_limits<std::uint32_t>::max());
      // Every split leaves both children non-empty, so the build terminates.
      OVISK_ASSERT(split->n_left > 0 && split->n_left < units.size());
      // Copied before the left cell is cut. A side [0, 10] split at 5 becomes [0, 5] on the left
      // and [5, 10] on the right.
      Borders right = borders;
      borders[split->dimension].second = split->value;
      right[split->dimension].first = split->value;
      // Finishing the left subtree before starting the right one numbers the leaves left to right,
      // and puts a left child that is a branch in the next place after its parent.
      Node l = create(store, bucket_size, split_method, units.first(split->n_left),
                      std::move(borders));
      Node r = create(store, bucket_size, split_method, units.subspan(split->n_left),
                      std::move(right));
      return Node(new (place) NodeBranch{std::move(l), std::move(r), split->value,
                                         static_cast<std::uint32_t>(split->dimension),
                                         split->left_inclusive});
    }
  }
  // Few enough units, or nothing to cut: a leaf in the slice's current order,
  // which no later split touches.
  if (!store.rows_travel)
    for (std::size_t k = 0; k < units.size(); ++k)
      data.row_into(units[k], std::span<double>(coords + k * ncol, ncol));
  void* place = store.leaf_arena.allocate(sizeof(NodeLeaf), alignof(NodeLeaf));
  // Capacity equals the current size, since the next leaf's slot follows directly. The first
  // insertion into a leaf as built therefore moves it, unless a removal has freed a place.
  return Node(new (place) NodeLeaf{units, coords, ncol, units.size(), store.leaves++});
}

bool Node::traverse_and_alter_unit(std::size_t id, bool insert) {
  const NodeStore& s = store();
  OVISK_ASSERT(id < s.data.nrow());
  const std::size_t row = s.row_of(id);
  Node* node = this;
  while (NodeBranch* branch = node->as_branch()) {
    NodeBranch& b = *branch;
    // Reads the data through row_of, so renamed units still descend by their original row. A NaN
    // coordinate goes right.
    node = b.goes_left(s.data.at(row, b.dim)) ? &b.l : &b.r;
  }
  NodeLeaf& leaf = *node->as_leaf();
  const std::size_t size = leaf.units.size();
  const std::size_t ncol = leaf.ncol;
  const auto it = std::find(leaf.units.begin(), leaf.units.end(), id);
  if (insert) {
    if (it != leaf.units.end()) return false;
    // Must precede the write below: one place past a full slot may belong to the neighbouring
    // leaf.
    if (size == leaf.capacity) grow_leaf(leaf);
    leaf.units = {leaf.units.data(), size + 1};
    leaf.units[size] = id;
    row_into(id, std::span<double>(leaf.coords + size * ncol, ncol));
    return true;
  }
  if (it == leaf.units.end()) return false;
  // The last unit (and its coordinates) moves into the freed place.
  const std::size_t k = static_cast<std::size_t>(it - leaf.units.begin());
  // Removing 7 from [7, 3, 9] gives [9, 3], so order within a leaf is not kept. Capacity stays,
  // leaving room for a later insertion.
  const std::size_t last = size - 1;
  *it = leaf.units[last];
  leaf.units = leaf.units.first(last);
  std::copy_n(leaf.coords + last * ncol, ncol, leaf.coords + k * ncol);
  return true;
}

// Doubles the capacity, with a minimum of 4, so an empty slot also grows. The NodeLeaf itself
// stays where it is and only its two arrays move, which keeps pointers to the leaf valid; the old
// arrays are simply abandoned.
void Node::grow_leaf(NodeLeaf& leaf) {
  NodeArena& arena = store().leaf_arena;
  const std::size_t capacity = std::max<std::size_t>(2 * leaf.capacity, 4);
  auto* ids = static_cast<std::size_t*>(
      arena.allocate(capacity * sizeof(std::size_t), alignof(std::size_t)));
  std::copy(leaf.units.begin(), leaf.units.end(), ids);
  leaf.units = {ids, leaf.units.size()};
  const std::size_t ncol = leaf.ncol;
  auto* coords =
      static_cast<double*>(arena.allocate(capacity * ncol * sizeof(double), alignof(double)));
  std::copy_n(leaf.coords, leaf.units.size() * ncol, coords);
  leaf.coords = coords;
  leaf.capacity = capacity;
}

void Node::rename(MatrixView data, std::span<const std::size_t> new_of) {
  NodeStore& s = store();
  OVISK_ASSERT(data.nrow() == s.data.nrow() && data.ncol() == s.data.ncol());
  // Every node reads the root's view: changing it points the whole tree.
  OVISK_ASSERT(s.rows32 == nullptr && s.rows64 == nullptr);
  s.data = data;
  // hint_of is indexed by the old unit names, so it would mislead after the renaming.
  drop_query_hints();
  rename_units(new_of);
}

// Leaves see their new names without being visited, because their spans point into store.ids. With
// ids [5, 2, 9] the list becomes [0, 1, 2], and unit 1 then reads row old_of[1] = 2.
template <class Id>
void Node::rename_to_leaf_order_as(std::span<const Id> old_of) {
  NodeStore& store = this->store();
  OVISK_ASSERT(old_of.size() == store.data.nrow() && store.rows32 == nullptr &&
               store.rows64 == nullptr);
  drop_query_hints();
  // As built, the leaves' slots tile the store's list in order.
  std::size_t next = 0;
  for_each_leaf([&](const NodeLeaf& leaf) {
    // Fails for a leaf that has lost a unit or moved to a larger slot; overwriting store.ids would
    // not rename such a leaf correctly.
    OVISK_ASSERT(leaf.units.data() == store.ids.data() + next && leaf.units.size() == leaf.capacity);
    next += leaf.units.size();
  });
  OVISK_ASSERT(next == store.ids.size());
  for (std::size_t k = 0; k < store.ids.size(); ++k) {
    OVISK_ASSERT(static_cast<std::size_t>(old_of[k]) == store.ids[k]);
    store.ids[k] = k;
  }
  // Only the pointer is kept, in the field that matches the id width.
  if constexpr (std::is_same_v<Id, std::uint32_t>)
    store.rows32 = old_of.data();
  else
    store.rows64 = old_of.data();
}

void Node::rename_to_leaf_order(std::span<const std::uint32_t> old_of) {
  rename_to_leaf_order_as(old_of);
}

void Node::rename_to_leaf_order(std::span<const std::size_t> old_of) {
  rename_to_leaf_order_as(old_of);
}

void Node::make_query_hints() {
  NodeStore& s = store();
  drop_query_hints();
  // Hints hold 32-bit numbers with the largest reserved for "none". A tree too big for that is
  // left without hints, and lookups then find nothing.
  if (s.leaves >= NodeStore::kNoHint || s.ids.size() >= NodeStore::kNoHint ||
      s.data.nrow() >= NodeStore::kNoHint)
    return;
  s.hints.resize(s.leaves);
  s.hint_of.assign(s.data.nrow(), NodeStore::kNoHint);
  std::vector<const NodeBranch*> path;
  hint_leaves(s, path);
}

void Node::drop_query_hints() {
  NodeStore& s = store();
  // Swapping with an empty temporary releases the memory, which clear() would keep.
  std::vector<NodeStore::QueryHint>().swap(s.hints);
  std::vector<std::uint32_t>().swap(s.hint_of);
}

// `path` holds the branches above this node, the root first.
void Node::hint_leaves(NodeStore& s, std::vector<const NodeBranch*>& path) const {
  if (const NodeLeaf* leaf = as_leaf()) {
    NodeStore::QueryHint& h = s.hints[leaf->index];
    h.leaf = leaf;
    const auto at = reinterpret_cast<std::uintptr_t>(leaf->units.data());
    const auto ids = reinterpret_cast<std::uintptr_t>(s.ids.data());
    // A leaf that outgrew its slot of the store has no slot to hint at.
    const bool in_slot = at >= ids && at < ids + s.ids.size() * sizeof(std::size_t);
    h.from = in_slot ? static_cast<std::uint32_t>((at - ids) / sizeof(std::size_t)) : 0;
    // A count of 0 makes prefetch_query skip both the coordinates and the ids, so `from` is then
    // irrelevant.
    h.count = in_slot ? static_cast<std::uint32_t>(leaf->units.size()) : 0;
    const std::uintptr_t base = s.branch_base;
    for (std::size_t k = 0; k < NodeStore::kHintBranches; ++k) {
      h.branches[k] = NodeStore::kNoHint;
      if (k >= path.size()) continue;
      // Counts back from the end of the path, so k = 0 is the parent. With three branches above
      // the leaf, k = 2 is the root and later entries stay kNoHint.
      const auto b = reinterpret_cast<std::uintptr_t>(path[path.size() - 1 - k]);
      if (b >= base && b < base + s.branch_bytes)
        h.branches[k] = static_cast<std::uint32_t>((b - base) / sizeof(NodeBranch));
    }
    for (const std::size_t u : leaf->units) s.hint_of[u] = static_cast<std::uint32_t>(leaf->index);
    return;
  }
  const NodeBranch& b = *as_branch();
  path.push_back(&b);
  b.l.hint_leaves(s, path);
  b.r.hint_leaves(s, path);
  path.pop_back();
}

void Node::prefetch_query(std::size_t id) const {
#if defined(__GNUC__) || defined(__clang__)
  const NodeStore& s = store();
  if (id >= s.hint_of.size() || s.hint_of[id] == NodeStore::kNoHint) return;
  const NodeStore::QueryHint& h = s.hints[s.hint_of[id]];
  for (const std::uint32_t b : h.branches)
    if (b != NodeStore::kNoHint)
      __builtin_prefetch(reinterpret_cast<const void*>(s.branch_base + std::size_t{b} * sizeof(NodeBranch)));
  __builtin_prefetch(h.leaf);
  constexpr std::size_t kLine = 64;
  const std::size_t ncol = s.data.ncol();
  const auto* c = reinterpret_cast<const char*>(s.coords.data() + std::size_t{h.from} * ncol);
  const std::size_t coord_bytes = std::size_t{h.count} * ncol * sizeof(double);
  // One request per 64-byte step: 10 units of 3 columns take 240 bytes, hence four requests.
  for (std::size_t b = 0; b < coord_bytes; b += kLine) __builtin_prefetch(c + b);
  const auto* u = reinterpret_cast<const char*>(s.ids.data() + h.from);
  const std::size_t id_bytes = std::size_t{h.count} * sizeof(std::size_t);
  for (std::size_t b = 0; b < id_bytes; b += kLine) __builtin_prefetch(u + b);
#else
  (void)id;
#endif
}

// The answer outlasts removals and insertions, since leaves never move and the partition is fixed.
// A unit that was absent when the hints were made gets null, even if it has been inserted since.
const NodeLeaf* Node::hinted_leaf(std::size_t id) const {
  const NodeStore& s = store();
  if (id >= s.hint_of.size() || s.hint_of[id] == NodeStore::kNoHint) return nullptr;
  return s.hints[s.hint_of[id]].leaf;
}

const NodeBranch* Node::hinted_branch(std::size_t id, std::size_t k) const {
  const NodeStore& s = store();
  if (id >= s.hint_of.size() || s.hint_of[id] == NodeStore::kNoHint ||
      k >= NodeStore::kHintBranches)
    return nullptr;
  const std::uint32_t b = s.hints[s.hint_of[id]].branches[k];
  if (b == NodeStore::kNoHint) return nullptr;
  // Reverses the division in hint_leaves: index 3 is 96 bytes past branch_base for 32-byte
  // branches.
  return reinterpret_cast<const NodeBranch*>(s.branch_base + std::size_t{b} * sizeof(NodeBranch));
}

// Writes through each leaf's span, so it also reaches leaves that have left store.ids. new_of must
// cover every id the tree holds.
void Node::rename_units(std::span<const std::size_t> new_of) {
  if (NodeLeaf* leaf = as_leaf()) {
    for (std::size_t& id : leaf->units) id = new_of[id];
    return;
  }
  as_branch()->l.rename_units(new_of);
  as_branch()->r.rename_units(new_of);
}

}  // namespace ovisk_utils
