// Inclusion probabilities with their decision tolerance.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ovisk_utils/error.h"
#include "ovisk_utils/result.h"

namespace ovisk_utils {

struct Probabilities {
  // A unit counts as selected at p >= 1 - eps and as rejected at p <= eps.
  double eps;
  std::vector<double> prob;

  Probabilities(std::span<const double> values, double eps);

  std::size_t len() const { return prob.size(); }
  // Defined here so that the designs' inner loops inline them.
  double operator[](std::size_t id) const {
    if (id >= prob.size()) panic("probability index out of range");
    return prob[id];
  }
  double& operator[](std::size_t id) {
    if (id >= prob.size()) panic("probability index out of range");
    return prob[id];
  }
  bool is_one(std::size_t id) const { return (*this)[id] >= 1.0 - eps; }
  bool is_zero(std::size_t id) const { return (*this)[id] <= eps; }

  // Each value a number in [0, 1]; the first failing value decides the error.
  static Status<InputError> check(std::span<const double> values);
  // 0 <= eps < 1. A NaN eps would let no unit ever be decided, so it is
  // rejected with the same error as a NaN probability.
  static Status<InputError> check_eps(double eps);
};

}  // namespace ovisk_utils
