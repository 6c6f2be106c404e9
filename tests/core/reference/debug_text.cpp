/*
 * Builds the text by appending piece by piece; a tree is written depth first, each branch calling
 * the function again for its left and then its right child.
 */
#include "ovisk_utils/fp_contract.h"

#include "reference/debug_text.h"

#include "ovisk_utils/error.h"

namespace reference {

std::string debug_text(const ovisk_utils::Node& node) {
  // A null leaf() marks a branch, which is what allows branch() to be dereferenced further down.
  if (const ovisk_utils::NodeLeaf* leaf = node.leaf()) {
    std::string s = "Leaf([";
    for (std::size_t i = 0; i < leaf->units.size(); ++i) {
      // Units 3 and 5 give "Leaf([3, 5])"; an empty leaf gives "Leaf([])".
      if (i > 0) s += ", ";
      s += std::to_string(leaf->units[i]);
    }
    return s + "])";
  }
  const ovisk_utils::NodeBranch& b = *node.branch();
  return "Branch { dim: " + std::to_string(b.dim) + ", value: " +
         ovisk_utils::format_f64(b.value) + ", l: " + debug_text(b.l) + ", r: " +
         debug_text(b.r) + " }";
}

std::string debug_text(const ovisk_utils::Probabilities& probabilities) {
  std::string s = "Probabilities { eps: " + ovisk_utils::format_f64(probabilities.eps) + ", prob: [";
  for (std::size_t i = 0; i < probabilities.prob.size(); ++i) {
    if (i > 0) s += ", ";
    s += ovisk_utils::format_f64(probabilities.prob[i]);
  }
  return s + "] }";
}

}  // namespace reference
