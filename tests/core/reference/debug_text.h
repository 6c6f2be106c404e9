// Texts of the core's state that tests compare with written-out expectations:
// a tree's shape and a probability list. Nothing in the library prints them.
#pragma once

#include <string>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/probabilities.h"

namespace reference {

// Branch { dim: .., value: .., l: .., r: .. } or Leaf([..]), leaves in their
// current unit order.
std::string debug_text(const ovisk_utils::Node& node);
// Probabilities { eps: .., prob: [..] }, numbers in their shortest form.
std::string debug_text(const ovisk_utils::Probabilities& probabilities);

}  // namespace reference
