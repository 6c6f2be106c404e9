// Running a spreading design under new unit names, in the order of the
// tree's leaves (scps; see run_in_leaf_order).
//
// Contract: a run in leaf order draws the same uniforms in the same order
// and returns the same sample, bit for bit, as the same run under the input
// ids: the tree keeps its partition and the order within its leaves, the
// undecided list its order, the probabilities and fixed uniforms move with
// their units, and the sample is named back before it is sorted. Everything
// renamed (options, fixed uniforms, old names) is owned by the container
// (Container::Renaming) for the rest of its life. Proved by
// Container.RunInLeafOrderLeavesEverythingItRenamedOwned, the pinned scps
// samples of GoldenSpatial (with decided units and fixed uniforms too) and
// GoldenSmallProb.ScpsTinyTotals, and tests/testthat/test-golden-samples.R.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/result.h"
#include "ovisk_utils/utils.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/utils.h"

namespace ovisk_pikset {

// Runs a spreading design on its units renamed in the order of the tree's
// leaves, then the units decided from the start in id order, and names the
// sample back (sorted). A design touches a unit's neighbours by id, in the
// probabilities and the undecided set; with ids in input order those reads
// jump all over memory once the population outgrows the caches, in leaf
// order neighbours sit next to each other. Every step sees the same numbers
// in the same order as under the input ids: the tree keeps its partition
// and the order within its leaves, the undecided list its order.
//
// `run(data, new_of)` runs the design on `c` and returns its sample; `data`
// are the spreading data as given, whose row of a unit is read only through
// the tree (Node::row_into), which knows the new names; the options' fixed
// uniforms are renamed, and `new_of[i]` is the new name of input unit i,
// given only when the options carry fixed uniforms. The renaming works in
// place and the old names take 32 bits where they fit: no copy of the data
// is made.
template <class Run>
std::vector<std::size_t> run_in_leaf_order(Container& c, const SampleOptions& options, Run run);

namespace detail {

template <class Id, class Run>
std::vector<std::size_t> run_in_leaf_order(Container& c, const SampleOptions& options, Run& run) {
  const std::size_t n = options.population_size();
  Container::Renaming<Id> renaming{options, {}, {}};
  std::vector<Id>& old_of = renaming.old_of;
  // Read at random by the tree, for the rows of the units it takes out.
  ovisk_utils::reserve_preferring_large_pages(old_of, n);
  c.tree()->for_each_leaf([&](const ovisk_utils::NodeLeaf& leaf) {
    for (const std::size_t id : leaf.units) old_of.push_back(static_cast<Id>(id));
  });
  {
    // The units outside the tree, in id order: marked off by one bit each.
    std::vector<bool> named(n, false);
    for (const Id id : old_of) named[id] = true;
    for (std::size_t i = 0; i < n; ++i)
      if (!named[i]) old_of.push_back(static_cast<Id>(i));
  }
  OVISK_ASSERT(old_of.size() == n);

  std::vector<std::size_t> new_of;
  if (options.random_values) {
    renaming.uniforms.resize(n);
    for (std::size_t k = 0; k < n; ++k) renaming.uniforms[k] = (*options.random_values)[old_of[k]];
    new_of.resize(n);
    for (std::size_t k = 0; k < n; ++k) new_of[old_of[k]] = k;
  }
  c.rename_to_leaf_order(std::move(renaming));

  std::vector<std::size_t> sample = run(*options.spreading, std::span<const std::size_t>(new_of));
  for (std::size_t& id : sample) id = c.old_name(id);
  std::sort(sample.begin(), sample.end());
  return sample;
}

}  // namespace detail

template <class Run>
std::vector<std::size_t> run_in_leaf_order(Container& c, const SampleOptions& options, Run run) {
  OVISK_ASSERT(c.tree() != nullptr && options.spreading.has_value());
  if (options.population_size() < std::numeric_limits<std::uint32_t>::max())
    return detail::run_in_leaf_order<std::uint32_t>(c, options, run);
  return detail::run_in_leaf_order<std::size_t>(c, options, run);
}

}  // namespace ovisk_pikset
