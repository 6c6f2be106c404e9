// Errors of the sampling designs: any error of the foundations, wrapped
// unchanged, or a rejective design running out of attempts.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "ovisk_utils/error.h"

namespace ovisk_pikset {

using ovisk_utils::IndicesError;
using ovisk_utils::InputError;
using ovisk_utils::NodeError;

struct MaxIterations {
  std::size_t limit;
};

class SamplingError {
 public:
  enum class Kind { Indices, Input, Node, MaxIterations };

  SamplingError(IndicesError e) : v_(std::move(e)) {}
  SamplingError(InputError e) : v_(std::move(e)) {}
  SamplingError(NodeError e) : v_(std::move(e)) {}
  SamplingError(MaxIterations e) : v_(e) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const InputError* input() const { return std::get_if<InputError>(&v_); }
  const IndicesError* indices() const { return std::get_if<IndicesError>(&v_); }
  const NodeError* node() const { return std::get_if<NodeError>(&v_); }

  std::string to_string() const;
  std::string debug() const;

 private:
  std::variant<IndicesError, InputError, NodeError, MaxIterations> v_;
};

}  // namespace ovisk_pikset
