// Shared fixtures of the design tests: a population with spreading data, and
// running a design that is expected to succeed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/random.h"

namespace testing_support {

using Sample = std::vector<std::size_t>;
using Design = ovisk_utils::Result<Sample, ovisk_pikset::SamplingError> (*)(
    ovisk_utils::RandomSource&, const ovisk_pikset::SampleOptions&);

struct NamedDesign {
  const char* name;
  Design run;
};

// Options over probabilities `p` (which must outlive them), unchecked so that
// a design's own checks can be tested, with the given eps and iteration limit.
inline ovisk_pikset::SampleOptions options_for(const std::vector<double>& p, double eps = 1e-12,
                                               std::size_t max_iterations = 1000) {
  ovisk_pikset::SampleOptions o;
  o.probabilities = p;
  o.eps = eps;
  o.max_iterations = max_iterations;
  return o;
}

// Probabilities with spreading data, kept alive together for the options.
struct Population {
  std::vector<double> prob;
  ovisk_utils::Matrix data;

  // `coords` column by column, one row per unit.
  Population(std::vector<double> p, std::vector<double> coords)
      : prob(std::move(p)), data(std::move(coords), prob.size()) {}

  ovisk_pikset::SampleOptions options(std::size_t bucket_size = 2) const {
    ovisk_pikset::SampleOptions o;
    o.probabilities = prob;
    o.spreading = data;
    o.bucket_size = bucket_size;
    o.split_method = ovisk_utils::midpoint_slide;
    return o;
  }
};

// 12 units on a jittered 4 x 3 grid, probabilities 4 w / 30 with w cycling
// 1, 2, 3, 4: they add up to 4. For inclusion frequencies of fixed-size
// spatial designs.
inline Population frequency_population() {
  std::vector<double> prob(12);
  std::vector<double> coords(24);
  for (std::size_t i = 0; i < 12; ++i) {
    prob[i] = 4.0 * static_cast<double>(1 + i % 4) / 30.0;
    coords[i] = static_cast<double>(i % 4) + 0.1 * static_cast<double>(i * 7 % 5);
    coords[12 + i] = static_cast<double>(i / 4) + 0.13 * static_cast<double>(i * 3 % 7);
  }
  return Population(std::move(prob), std::move(coords));
}

// Each unit's share of `replicates` samples (hits / replicates) lies within
// 4.5 binomial standard deviations of its inclusion probability.
inline void expect_inclusion_frequencies(const std::vector<std::size_t>& hits,
                                         const std::vector<double>& expected,
                                         std::size_t replicates) {
  ASSERT_EQ(hits.size(), expected.size());
  const double reps = static_cast<double>(replicates);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const double p = expected[i];
    const double sd = std::sqrt(p * (1 - p) / reps);
    EXPECT_NEAR(static_cast<double>(hits[i]) / reps, p, 4.5 * sd) << "unit " << i;
  }
}

inline Sample run_ok(Design design, ovisk_utils::RandomSource& random,
                     const ovisk_pikset::SampleOptions& options) {
  auto r = design(random, options);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  return r.value();
}

}  // namespace testing_support
