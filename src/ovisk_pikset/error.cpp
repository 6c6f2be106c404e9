/*
 * Turns a SamplingError into text by switching on the kind it holds, as a readable message or as a
 * debug form that wraps the held error's own text in the kind's name.
 */
#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/error.h"

namespace ovisk_pikset {

std::string SamplingError::to_string() const {
  switch (kind()) {
    case Kind::Indices:
      // std::get throws on a mismatch, so Kind must list its values in the order of the variant's
      // alternatives.
      return std::get<IndicesError>(v_).to_string();
    case Kind::Input:
      return std::get<InputError>(v_).to_string();
    case Kind::Node:
      return std::get<NodeError>(v_).to_string();
    case Kind::MaxIterations:
      return "max iterations (" + std::to_string(std::get<MaxIterations>(v_).limit) + ") reached";
  }
  // A kind added without a case here ends in this panic.
  ovisk_utils::panic("unknown sampling error kind");
}

std::string SamplingError::debug() const {
  switch (kind()) {
    case Kind::Indices:
      return "Indices(" + std::get<IndicesError>(v_).debug() + ")";
    case Kind::Input:
      return "Input(" + std::get<InputError>(v_).debug() + ")";
    case Kind::Node:
      return "Node(" + std::get<NodeError>(v_).debug() + ")";
    case Kind::MaxIterations:
      // A limit of 100 gives "MaxIterations(100)".
      return "MaxIterations(" + std::to_string(std::get<MaxIterations>(v_).limit) + ")";
  }
  ovisk_utils::panic("unknown sampling error kind");
}

}  // namespace ovisk_pikset
