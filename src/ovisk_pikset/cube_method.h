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

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/random.h"
#include "ovisk_utils/result.h"
#include "ovisk_pikset/error.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/utils.h"

namespace ovisk_pikset {

class CubeMethod;

// The rule that picks the candidates of each flight step. The rules are
// plain classes; the flight is a template over the rule type (as the drivers
// of the pivotal and correlated Poisson methods are), so the calls are
// resolved at compile time.
//   choose_candidates(cube, q): sets cube.candidates to q + 1 undecided
//     units; called while more than q units are undecided, q being the
//     column count of the adjusted data.
template <class Rule>
concept CubeMethodVariant = requires(Rule& rule, CubeMethod& cube, std::size_t q) {
  { rule.choose_candidates(cube, q) } -> std::same_as<void>;
};

// The first q + 1 undecided units, in list order.
class CubeVariantPlain {
 public:
  void choose_candidates(CubeMethod& cube, std::size_t q);
};

// A random undecided unit and its q nearest undecided neighbours, ties at
// the boundary broken at random.
class CubeVariantLocal {
 public:
  CubeVariantLocal(MatrixView data, std::size_t k) : searcher_(data, k) {}
  void choose_candidates(CubeMethod& cube, std::size_t q);
  // The number of neighbours each query asks for (positive).
  void set_neighbour_count(std::size_t k) { searcher_.set_k(k); }

 private:
  ovisk_utils::Searcher searcher_;
};

class CubeMethod {
 public:
  // Plain and local forms over a built container; the options are those the
  // container was built from and carry the balancing data. The local form
  // needs the container's tree. The flight's rule is held by the caller:
  // CubeVariantPlain, or CubeVariantLocal over the tree's data with as many
  // neighbours as there are balancing columns.
  static ovisk_utils::Result<CubeMethod, SamplingError> new_plain(Container container,
                                                                  const SampleOptions& options);
  static ovisk_utils::Result<CubeMethod, SamplingError> new_local(Container container,
                                                                  const SampleOptions& options);
  // The form the stratified drivers start from: `adjusted_data` N x cols and
  // `candidate_data` cols x (cols + 1), all zero.
  static CubeMethod with_zero_data(Container container, std::size_t cols);

  // Flight steps with the candidates `rule` chooses until at most q units
  // are undecided. Defined for the two rules above.
  template <CubeMethodVariant Rule>
  CubeMethod& run_flight(Rule& rule);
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
  // Local form: also has `rule` ask for k neighbours and rebuilds the tree
  // over `ids`.
  void reset_to_units(std::span<const std::size_t> ids, CubeVariantLocal& rule, std::size_t k);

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
  std::vector<std::size_t> candidates;
  Matrix adjusted_data;
  Matrix candidate_data;

 private:
  CubeMethod(Container container, Matrix adjusted, Matrix candidate_data);
  static ovisk_utils::Result<CubeMethod, SamplingError> build(Container container,
                                                              const SampleOptions& options);

  // The candidate data before its reduction, and the pivot columns of the
  // careful reduction (see update_probabilities).
  Matrix unreduced_;
  std::vector<std::size_t> pivots_;
  std::vector<double> null_vector_;
  std::vector<std::size_t> tree_units_;
  std::span<const std::size_t> groups_;
  std::size_t group_count_ = 0;
};

static_assert(CubeMethodVariant<CubeVariantPlain>);
static_assert(CubeMethodVariant<CubeVariantLocal>);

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

// The seed of the stratum order: one 64-bit word built as one attempt of an
// integer draw builds it (RandomSource::bits64: two uniforms mapped to 32
// signed bits each, high word first, or three for a source of 30 bits per
// uniform).
std::uint64_t draw_stratum_seed(ovisk_utils::RandomSource& random);

// The undecided units of `c` grouped by their code in `codes`, codes in
// increasing order and each group's ids in increasing order: `members` holds
// the groups one after the other, group g from start[g] for length[g] units
// (start and length are appended to), and group_of[id] is set to the group
// of each undecided id. The order is total (ids are distinct), so it does not
// depend on the library's sort.
struct CodeGroups {
  std::vector<std::size_t> members;
  std::vector<std::size_t> start;
  std::vector<std::size_t> length;
};
void group_undecided_by_code(std::span<const std::int64_t> codes, const Container& c,
                             CodeGroups& groups, std::vector<std::size_t>& group_of);

}  // namespace ovisk_pikset
