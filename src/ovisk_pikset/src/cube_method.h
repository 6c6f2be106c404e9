// The cube method: balanced sampling on auxiliary totals.
//
// The vector of inclusion probabilities of the undecided units moves in
// random steps. Each step moves a small group of candidates along a
// direction that keeps the Horvitz-Thompson estimates of the balancing totals
// unchanged, just far enough to push at least one candidate to 0 or 1. The
// flight keeps every balancing equation; the landing gives them up from the
// last column on until one unit is left, which one draw decides.
//
// Only the choice of candidates in the flight differs between the plain
// method (the first undecided units in list order) and the local one (a
// random unit and its nearest undecided neighbours in the spreading data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "../../ovisk_utils/src/kd_tree/searcher.h"
#include "../../ovisk_utils/src/matrix.h"
#include "../../ovisk_utils/src/random.h"
#include "../../ovisk_utils/src/result.h"
#include "error.h"
#include "sample_options.h"
#include "utils.h"

namespace ovisk_pikset {

class CubeMethod;

// The rule that picks the candidates of each flight step.
class CubeMethodVariant {
 public:
  virtual ~CubeMethodVariant() = default;
  virtual void run_flight(CubeMethod& cube) = 0;
  // The neighbour searcher of the local rule; none for the plain rule.
  virtual ovisk_utils::Searcher* searcher() { return nullptr; }
};

// The first q + 1 undecided units, in list order.
class CubeVariantPlain final : public CubeMethodVariant {
 public:
  void run_flight(CubeMethod& cube) override;
};

// A random undecided unit and its q nearest undecided neighbours, ties at
// the boundary broken at random.
class CubeVariantLocal final : public CubeMethodVariant {
 public:
  CubeVariantLocal(MatrixView data, std::size_t k) : searcher_(data, k) {}
  void run_flight(CubeMethod& cube) override;
  ovisk_utils::Searcher* searcher() override { return &searcher_; }

 private:
  ovisk_utils::Searcher searcher_;
};

class CubeMethod {
 public:
  // Plain and local forms over a built container; the options are those the
  // container was built from and carry the balancing data. The local form
  // needs the container's tree.
  static ovisk_utils::Result<CubeMethod, SamplingError> new_plain(Container container,
                                                                  const SampleOptions& options);
  static ovisk_utils::Result<CubeMethod, SamplingError> new_local(Container container,
                                                                  const SampleOptions& options);
  // The form the stratified drivers start from: `adjusted_data` N x cols and
  // `candidate_data` cols x (cols + 1), all zero.
  static CubeMethod with_zero_data(Container container, std::unique_ptr<CubeMethodVariant> variant,
                                   std::size_t cols);

  CubeMethod& run_flight();
  CubeMethod& run_landing();
  // candidate_data[f, e] = adjusted value of candidates[e] in column f.
  void set_candidate_data();
  // One random step with the current candidates; decides those reaching 0 or
  // 1. When rounding noise in dependent rows makes the exact reduction return
  // a vector outside the null space, a careful reduction supplies the step's
  // vector instead; every other step is the exact rule.
  void update_probabilities();

  // The undecided set becomes `ids`, in this order (plain form).
  void reset_to_units(std::span<const std::size_t> ids);
  // Local form: also asks for k neighbours and rebuilds the tree over `ids`.
  void reset_to_units(std::span<const std::size_t> ids, std::size_t k);

  // Stratum indicator columns that follow the stored columns of
  // `adjusted_data` (used by the stratified joint flight). With `groups`
  // given, the adjusted data has `adjusted_data.ncol() + count - 1` columns:
  // column ncol + g - 1 is 1 for the units u with groups[u] == g (g >= 1) and
  // 0 otherwise. They read as stored zeros and ones would, without an N x H
  // block behind them. An empty span removes them.
  void set_indicator_columns(std::span<const std::size_t> groups, std::size_t count);
  // Column count of the adjusted data, indicator columns included.
  std::size_t adjusted_columns() const;

  Container container;
  std::unique_ptr<CubeMethodVariant> variant;
  std::vector<std::size_t> candidates;
  Matrix adjusted_data;
  Matrix candidate_data;

 private:
  CubeMethod(Container container, std::unique_ptr<CubeMethodVariant> variant, Matrix adjusted,
             Matrix candidate_data);
  static ovisk_utils::Result<CubeMethod, SamplingError> build(
      Container container, const SampleOptions& options,
      std::unique_ptr<CubeMethodVariant> variant);

  // The candidate data before its reduction, and the pivot columns of the
  // careful reduction (see update_probabilities).
  Matrix unreduced_;
  std::vector<std::size_t> pivots_;
  std::vector<double> null_vector_;
  std::vector<std::size_t> tree_units_;
  std::span<const std::size_t> groups_;
  std::size_t group_count_ = 0;
};

// A vector u with m u = 0 for m with r rows and r + 1 columns; m is reduced in
// place. The first entry is 1 unless it is solved for.
std::vector<double> find_vector_in_null_space(Matrix& m);
// The same into `u` (resized to r + 1), for loops that must not allocate.
void find_vector_in_null_space_into(Matrix& m, std::vector<double>& u);

using Sample = std::vector<std::size_t>;

// The designs of the four balanced routines. Each returns the selected ids
// sorted ascending. `strata` holds one code per unit.
ovisk_utils::Result<Sample, SamplingError> cube(ovisk_utils::RandomSource& random,
                                                const SampleOptions& options);
ovisk_utils::Result<Sample, SamplingError> local_cube(ovisk_utils::RandomSource& random,
                                                      const SampleOptions& options);
ovisk_utils::Result<Sample, SamplingError> cube_stratified(
    ovisk_utils::RandomSource& random, const SampleOptions& options,
    std::span<const std::int64_t> strata);
ovisk_utils::Result<Sample, SamplingError> local_cube_stratified(
    ovisk_utils::RandomSource& random, const SampleOptions& options,
    std::span<const std::int64_t> strata);

// The seed of the stratum order: two uniforms, each mapped to 32 signed bits
// as one attempt of an integer draw does, high word first.
std::uint64_t draw_stratum_seed(ovisk_utils::RandomSource& random);

}  // namespace ovisk_pikset
