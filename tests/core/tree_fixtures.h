// Shared fixtures of the k-d tree and searcher tests: unit ids and building a
// tree that is expected to build.
#pragma once

#include <stdexcept>
#include <utility>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"

namespace testing_support {

using Ids = std::vector<std::size_t>;

// The ids 0, 1, ..., n - 1.
inline Ids all_ids(std::size_t n) {
  Ids ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  return ids;
}

// A tree over `ids` with the sliding-midpoint split.
inline ovisk_utils::Node build(const ovisk_utils::Matrix& data, std::size_t bucket_size, Ids ids) {
  auto r = ovisk_utils::Node::new_(data, bucket_size, ovisk_utils::midpoint_slide, ids);
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return std::move(r).value();
}

// A tree over every row.
inline ovisk_utils::Node build(const ovisk_utils::Matrix& data, std::size_t bucket_size) {
  return build(data, bucket_size, all_ids(data.nrow()));
}

}  // namespace testing_support
