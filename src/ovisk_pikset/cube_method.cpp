#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/cube_method.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ovisk_utils/kd_tree/node.h"

namespace ovisk_pikset {

using ovisk_utils::err;
using ovisk_utils::expect;
using ovisk_utils::IdsView;
using ovisk_utils::Node;
using ovisk_utils::panic;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;

namespace {

constexpr std::size_t kNoGroup = std::numeric_limits<std::size_t>::max();

}  // namespace

// ---- building --------------------------------------------------------------

CubeMethod::CubeMethod(Container c, Matrix adjusted, Matrix cand)
    : container(std::move(c)),
      adjusted_data(std::move(adjusted)),
      candidate_data(std::move(cand)),
      unreduced_(candidate_data) {
  candidates.reserve(kCandidateRoom);
  null_vector_.reserve(candidate_data.ncol());
}

Result<CubeMethod, SamplingError> CubeMethod::build(Container container,
                                                    const SampleOptions& options) {
  MatrixView x = *options.balancing;
  const std::size_t n = options.population_size();
  if (x.nrow() != n) return err(InputError::invalid_size(x.nrow(), n));
  const std::size_t q = x.ncol();
  // Every row is divided, also rows of units that are decided already: those
  // may hold infinities or NaN but are never read.
  std::vector<double> adjusted(n * q);
  for (std::size_t j = 0; j < q; ++j)
    for (std::size_t i = 0; i < n; ++i)
      adjusted[i + j * n] = x.at(i, j) / options.probabilities[i];
  return CubeMethod(std::move(container), Matrix(std::move(adjusted), n), Matrix::zeros(q, q + 1));
}

Result<CubeMethod, SamplingError> CubeMethod::new_plain(Container container,
                                                        const SampleOptions& options) {
  if (!options.balancing) return err(InputError::is_none());
  const std::size_t n = options.population_size();
  if (options.balancing->nrow() != n)
    return err(InputError::invalid_size(options.balancing->nrow(), n));
  // Without balancing variables there is no step to take; refused as the
  // local form refuses it, once the row count is known to be right.
  if (options.balancing->ncol() == 0) return err(InputError::invalid_value_usize(0, 0));
  return build(std::move(container), options);
}

Result<CubeMethod, SamplingError> CubeMethod::new_local(Container container,
                                                        const SampleOptions& options) {
  if (!container.tree()) panic("container to hold a tree");
  if (!options.balancing) return err(InputError::is_none());
  const std::size_t q = options.balancing->ncol();
  if (q == 0) return err(InputError::invalid_value_usize(0, 0));
  return build(std::move(container), options);
}

CubeMethod CubeMethod::with_zero_data(Container container, std::size_t cols) {
  const std::size_t n = container.options().population_size();
  return CubeMethod(std::move(container), Matrix::zeros(n, cols), Matrix::zeros(cols, cols + 1));
}

void CubeMethod::set_indicator_columns(std::span<const std::size_t> groups, std::size_t count) {
  groups_ = groups;
  group_count_ = groups.empty() ? 0 : count;
}

std::size_t CubeMethod::adjusted_columns() const {
  return adjusted_data.ncol() + (group_count_ > 0 ? group_count_ - 1 : 0);
}

// ---- the step ----------------------------------------------------------------

void find_vector_in_null_space_into(Matrix& m, std::vector<double>& u) {
  const std::size_t r = m.nrow();
  if (!(r > 0)) panic("assertion failed: nrow > 0");
  if (!(r == m.ncol() - 1)) panic("assertion failed: nrow == ncol - 1");
  m.reduced_row_echelon_form();
  u.assign(r + 1, 1.0);

  // The first r columns reduced to the identity: the last column is free.
  if (m.at(r - 1, r - 1) == 1.0) {
    for (std::size_t i = 0; i < r; ++i) u[i] = -m.at(i, r);
    return;
  }

  // Dependent columns: free entries start as 1, 1, -1, 1, -1, ... and each
  // pivot entry is solved from the entries after it. A first column of zeros
  // has no pivot, so u[0] then stays a free 1 and the step still moves along
  // a vector of the null space.
  for (std::size_t k = 2; k <= r; ++k) u[k] = k % 2 == 0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < r; ++i) {
    std::size_t j = 0;
    while (j <= r && m.at(i, j) != 1.0) ++j;
    if (j > r) continue;
    u[j] = 0.0;
    for (std::size_t k = j + 1; k <= r; ++k) u[j] = u[j] - u[k] * m.at(i, k);
  }
}

std::vector<double> find_vector_in_null_space(Matrix& m) {
  std::vector<double> u;
  find_vector_in_null_space_into(m, u);
  return u;
}

void CubeMethod::set_candidate_data() {
  const std::size_t n = candidates.size();
  if (!(n > 0 && candidate_data.nrow() == n - 1 && candidate_data.ncol() == n))
    panic("candidate data to have one row less than there are candidates");
  const std::size_t rows = n - 1;
  const std::size_t stored = std::min(adjusted_data.ncol(), rows);
  const std::size_t population = adjusted_data.nrow();
  const std::span<double> out = candidate_data.data_mut();
  const std::span<const double> adjusted = adjusted_data.data();
  for (std::size_t e = 0; e < n; ++e) {
    const std::size_t id = candidates[e];
    if (!(id < population)) panic("candidate to be a unit of the population");
    double* column = out.data() + e * rows;
    for (std::size_t f = 0; f < stored; ++f) column[f] = adjusted[id + f * population];
    for (std::size_t f = stored; f < rows; ++f) {
      const std::size_t g = f - adjusted_data.ncol() + 1;
      column[f] = groups_[id] == g ? 1.0 : 0.0;
    }
  }
}

namespace {

// A row of m u counts as zero when it is within this share of the sum of
// the sizes of its terms.
constexpr double kResidualTolerance = 1e-9;
// Entries of a row scaled to largest size 1 that count as zero in the
// careful reduction.
constexpr double kPivotTolerance = 1e-10;

bool solves(MatrixView m, std::span<const double> u) {
  for (std::size_t i = 0; i < m.nrow(); ++i) {
    double sum = 0.0;
    double size = 0.0;
    for (std::size_t j = 0; j < m.ncol(); ++j) {
      const double t = m.at(i, j) * u[j];
      sum += t;
      size += std::abs(t);
    }
    if (!(std::abs(sum) <= kResidualTolerance * size)) return false;
  }
  return true;
}

// The null-space vector of a matrix whose rows are dependent, for the rare
// step where the exact-zero reduction let rounding noise stand in for a
// zero and returned a vector that is not in the null space. Rows are scaled
// to largest size 1, pivots are the largest entries of their columns, and
// entries within rounding of zero count as zero. Free entries start as in
// the exact rule (1, 1, -1, 1, ...; a last free column alone is +1) and the
// pivot entries are solved from them.
void careful_null_vector(Matrix& m, std::vector<double>& u, std::vector<std::size_t>& pivots) {
  const std::size_t rows = m.nrow();
  const std::size_t cols = m.ncol();
  double* const a = m.data_mut().data();
  auto el = [a, rows](std::size_t i, std::size_t j) -> double& { return a[i + j * rows]; };
  for (std::size_t i = 0; i < rows; ++i) {
    double largest = 0.0;
    for (std::size_t j = 0; j < cols; ++j) largest = std::max(largest, std::abs(el(i, j)));
    if (largest > 0.0)
      for (std::size_t j = 0; j < cols; ++j) el(i, j) = el(i, j) / largest;
  }
  pivots.clear();
  std::size_t row = 0;
  for (std::size_t col = 0; col < cols && row < rows; ++col) {
    std::size_t best = row;
    for (std::size_t i = row + 1; i < rows; ++i)
      if (std::abs(el(i, col)) > std::abs(el(best, col))) best = i;
    if (!(std::abs(el(best, col)) > kPivotTolerance)) {
      for (std::size_t i = row; i < rows; ++i) el(i, col) = 0.0;
      continue;
    }
    // Rows from `row` down hold only zeros left of `col`, so the row
    // operations start at `col`: the skipped terms would add or subtract
    // zeros (f is finite).
    if (best != row)
      for (std::size_t j = col; j < cols; ++j) std::swap(el(row, j), el(best, j));
    const double p = el(row, col);
    for (std::size_t j = col; j < cols; ++j) el(row, j) = el(row, j) / p;
    el(row, col) = 1.0;
    for (std::size_t k = 0; k < rows; ++k) {
      const double f = el(k, col);
      if (k == row || f == 0.0) continue;
      for (std::size_t j = col; j < cols; ++j) el(k, j) = el(k, j) - f * el(row, j);
      el(k, col) = 0.0;
    }
    pivots.push_back(col);
    ++row;
  }
  u.assign(cols, 1.0);
  for (std::size_t k = 2; k < cols; ++k) u[k] = k % 2 == 0 ? -1.0 : 1.0;
  if (pivots.size() == rows && (rows == 0 || pivots.back() == rows - 1)) u[cols - 1] = 1.0;
  for (std::size_t i = 0; i < pivots.size(); ++i) {
    const std::size_t j = pivots[i];
    u[j] = 0.0;
    for (std::size_t k = j + 1; k < cols; ++k) u[j] = u[j] - u[k] * m.at(i, k);
  }
}

// Steps over more candidates than this tick the random source.
constexpr std::size_t kTickCandidates = 16;

}  // namespace

void CubeMethod::update_probabilities() {
  // A step over many candidates reduces a large matrix (with a thousand
  // strata left, a tenth of a second) and draws one uniform: the host is
  // given a chance to end the run at every such step. Ticks draw nothing.
  if (candidates.size() > kTickCandidates) container.tick();
  unreduced_ = candidate_data;
  find_vector_in_null_space_into(candidate_data, null_vector_);
  if (!solves(unreduced_, null_vector_)) careful_null_vector(unreduced_, null_vector_, pivots_);
  const std::vector<double>& u = null_vector_;

  // lambda1: the longest move along +u, lambda2 along -u, that keep every
  // candidate in [0, 1]. A NaN ratio fails the comparison and bounds nothing.
  double lambda1 = std::numeric_limits<double>::max();
  double lambda2 = lambda1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double p = container.probability(candidates[i]);
    const double a = std::abs(p / u[i]);
    const double b = std::abs((1.0 - p) / u[i]);
    if (u[i] < 0.0) {
      if (a < lambda1) lambda1 = a;
      if (b < lambda2) lambda2 = b;
    } else {
      if (b < lambda1) lambda1 = b;
      if (a < lambda2) lambda2 = a;
    }
  }
  if (!(lambda1 >= 0.0 && lambda2 >= 0.0)) panic("step lengths to be non-negative");
  // Both at the largest double: no entry of u bounded the move, which only
  // a vector of zeros or NaN allows; such a step could decide nothing.
  if (!std::isfinite(lambda1 + lambda2)) panic("step lengths to be finite");

  const double s = *container.draw_scaled(lambda1 + lambda2);
  const bool along = s < lambda2;
  const double step = along ? lambda1 : -lambda2;
  if (step == 0.0) {
    // A length of 0: the quotient of a candidate's distance to 0 (or 1) by
    // its entry of u underflowed, which a probability below the smallest
    // normal double allows when eps is 0 (or tinier). The move could never
    // reach that bound, and the loop would repeat this step forever; the
    // candidate is put at its bound instead (a change below 1e-307), so the
    // step decides it. Every other candidate keeps its probability.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::size_t id = candidates[i];
      const double p = container.probability(id);
      const double towards = along ? u[i] : -u[i];
      if (towards < 0.0 && std::abs(p / u[i]) == 0.0) container.set_probability(id, 0.0);
      if (towards > 0.0 && std::abs((1.0 - p) / u[i]) == 0.0) container.set_probability(id, 1.0);
      expect(container.decide_unit(id), "id to update");
    }
    return;
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::size_t id = candidates[i];
    container.set_probability(id, (u[i] * step) + container.probability(id));
    expect(container.decide_unit(id), "id to update");
  }
}

// ---- flight ----------------------------------------------------------------

namespace {

void check_flight_shape(const CubeMethod& cube) {
  if (cube.adjusted_columns() != cube.candidate_data.nrow())
    panic("adjusted data to have as many columns as candidate data has rows");
}

}  // namespace

// The shape of the pivotal and correlated Poisson drivers: the rule is a
// plain class (a CubeMethodVariant) choosing each step's candidates, and the
// flight a template over its type; the step itself is shared. The drivers
// build the container and the method, then the rule.
template <CubeMethodVariant Rule>
CubeMethod& CubeMethod::run_flight(Rule& rule) {
  check_flight_shape(*this);
  const std::size_t q = adjusted_columns();
  while (container.indices().len() > q) {
    rule.choose_candidates(*this, q);
    set_candidate_data();
    update_probabilities();
  }
  return *this;
}

template CubeMethod& CubeMethod::run_flight(CubeVariantPlain&);
template CubeMethod& CubeMethod::run_flight(CubeVariantLocal&);

void CubeVariantPlain::choose_candidates(CubeMethod& cube, std::size_t q) {
  cube.container.indices().list().first(q + 1).copy_to(cube.candidates);
}

void CubeVariantLocal::choose_candidates(CubeMethod& cube, std::size_t q) {
  if (!(q + 1 > 1)) panic("assertion failed: n_units > 1");
  Container& c = cube.container;
  if (!c.tree()) panic("container to hold a tree");
  const std::size_t n = c.indices().len();
  cube.candidates.clear();
  if (n == q + 1) {
    c.indices().list().copy_to(cube.candidates);
    return;
  }
  const std::size_t id = c.indices()[c.draw_below(n)];
  cube.candidates.push_back(id);
  if (!(id < c.tree()->data().nrow())) panic("drawn unit to be a row of the tree's data");
  searcher_.find_neighbours_of_id(*c.tree(), id);
  const auto found = searcher_.neighbours();
  const std::size_t m = found.size();
  if (m == q) {
    cube.candidates.insert(cube.candidates.end(), found.begin(), found.end());
    return;
  }
  // Units nearer than the last listed distance are taken in order; the rest
  // of the list is the pool the remaining places are drawn from, one draw per
  // pool entry by selection sampling.
  if (m == 0) panic("pool not to be empty");
  const double d_max = searcher_.distance_at(m - 1);
  std::size_t j = 0;
  while (j < m && j < q && searcher_.distance_at(j) < d_max) {
    cube.candidates.push_back(found[j]);
    ++j;
  }
  const std::size_t pool = m - j;
  const std::size_t need = q - j;
  if (!(pool >= 1 && need + 1 <= pool)) panic("pool to be larger than need");
  std::size_t chosen = 0;
  for (std::size_t t = 0; t < pool; ++t) {
    const std::size_t d = c.draw_below(pool - t);
    if (d < need - chosen) {
      cube.candidates.push_back(found[j + t]);
      ++chosen;
    }
  }
}

// ---- landing ---------------------------------------------------------------

CubeMethod& CubeMethod::run_landing() {
  const std::size_t q = adjusted_columns();
  std::size_t n = container.indices().len();
  if (n > q)
    panic("landing phase committed early: " + std::to_string(n) + " units remaining, with " +
          std::to_string(q) + " cols");
  while (n > 1) {
    // The rows are the first n - 1 columns: the last ones are given up first.
    candidate_data.resize(n - 1, n);
    container.indices().list().copy_to(candidates);
    set_candidate_data();
    update_probabilities();
    n = container.indices().len();
  }
  expect(container.decide_last_unit(), "last unit to be decided");
  return *this;
}

// ---- resets ----------------------------------------------------------------

void CubeMethod::reset_to_units(std::span<const std::size_t> ids) {
  ovisk_utils::Indices& indices = container.indices_mut();
  indices.clear();
  for (const std::size_t id : ids) expect(indices.insert(id), "unit to be reset once");
}

void CubeMethod::reset_to_units(std::span<const std::size_t> ids, CubeVariantLocal& rule,
                                std::size_t k) {
  if (k == 0) panic("neighbour count to be positive");
  rule.set_neighbour_count(k);
  container.indices_mut().clear();
  const SampleOptions& options = container.options();
  tree_units_.assign(ids.begin(), ids.end());
  auto tree = Node::new_(*options.spreading, options.bucket_size, options.split_method,
                         tree_units_);
  if (!tree.ok()) panic("tree should be resettable");
  container.replace_tree(std::move(tree).value());
  ovisk_utils::Indices& indices = container.indices_mut();
  for (const std::size_t id : ids) expect(indices.insert(id), "unit to be reset once");
}

// ---- drivers ---------------------------------------------------------------

Result<Sample, SamplingError> cube(RandomSource& random, const SampleOptions& options) {
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  auto method = CubeMethod::new_plain(std::move(built).value(), options);
  if (!method.ok()) return method.take_error();
  CubeVariantPlain rule;
  method->run_flight(rule).run_landing();
  return method->container.take_sorted_sample();
}

namespace {

Result<Container, SamplingError> local_container(RandomSource& random,
                                                 const SampleOptions& options) {
  const std::size_t n = options.population_size();
  if (!options.balancing || !options.spreading)
    return err(InputError::is_none());
  if (options.balancing->nrow() != n)
    return err(InputError::invalid_size(options.balancing->nrow(), n));
  if (options.spreading->nrow() != n)
    return err(InputError::invalid_size(options.spreading->nrow(), n));
  return Container::new_(random, options);
}

}  // namespace

Result<Sample, SamplingError> local_cube(RandomSource& random, const SampleOptions& options) {
  auto built = local_container(random, options);
  if (!built.ok()) return built.take_error();
  auto method = CubeMethod::new_local(std::move(built).value(), options);
  if (!method.ok()) return method.take_error();
  CubeVariantLocal rule(method->container.tree()->data(), options.balancing->ncol());
  method->run_flight(rule).run_landing();
  return method->container.take_sorted_sample();
}

void group_undecided_by_code(std::span<const std::int64_t> codes, const Container& c,
                             CodeGroups& groups, std::vector<std::size_t>& group_of) {
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(c.indices().len());
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (c.indices().contains(i)) keyed.emplace_back(codes[i], i);
  std::sort(keyed.begin(), keyed.end());
  groups.members.resize(keyed.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k == 0 || keyed[k].first != keyed[k - 1].first) {
      groups.start.push_back(k);
      groups.length.push_back(0);
    }
    groups.members[k] = keyed[k].second;
    group_of[keyed[k].second] = groups.start.size() - 1;
    ++groups.length.back();
  }
}

std::uint64_t draw_stratum_seed(RandomSource& random) { return random.bits64(); }

// ---- stratified cube method --------------------------------------------------

namespace {

// The strata of the undecided units. Strata are numbered 0, 1, ... in the
// order of their codes; each keeps its list of undecided ids in one block of
// `members_`. A visit goes over the strata present in code order, starting
// at the one at position seed mod (number present) and wrapping around.
class StrataLists {
 public:
  StrataLists(std::span<const std::int64_t> codes, std::uint64_t seed)
      : codes_(codes), seed_(seed), number_of_(codes.size(), kNoGroup) {}

  // Phase 1: the undecided ids, grouped by code, each list in id order.
  void group_by_code(const Container& c) {
    CodeGroups groups{std::move(members_), std::move(start_), std::move(length_)};
    group_undecided_by_code(codes_, c, groups, number_of_);
    members_ = std::move(groups.members);
    start_ = std::move(groups.start);
    length_ = std::move(groups.length);
    present_.clear();
    for (std::size_t s = 0; s < start_.size(); ++s) present_.push_back(s);
  }

  // Phase 4: the ids of `list`, grouped by stratum, each list in the order
  // of `list`.
  void group_in_order(IdsView list) {
    std::fill(length_.begin(), length_.end(), 0);
    for (const std::size_t id : list) ++length_[number_of_[id]];
    std::size_t at = 0;
    present_.clear();
    for (std::size_t s = 0; s < start_.size(); ++s) {
      start_[s] = at;
      at += length_[s];
      if (length_[s] > 0) present_.push_back(s);
      length_[s] = 0;
    }
    members_.resize(list.size());
    for (const std::size_t id : list) {
      const std::size_t s = number_of_[id];
      members_[start_[s] + length_[s]++] = id;
    }
  }

  std::size_t count() const { return present_.size(); }
  // The stratum visited at step t of a visit.
  std::size_t visited(std::size_t t) const {
    const std::size_t h = present_.size();
    return present_[(static_cast<std::size_t>(seed_ % h) + t) % h];
  }
  std::span<const std::size_t> list(std::size_t s) const {
    return std::span<const std::size_t>(members_).subspan(start_[s], length_[s]);
  }
  // The undecided ids left in stratum s (never more than it held).
  void keep(std::size_t s, IdsView ids) {
    for (std::size_t k = 0; k < ids.size(); ++k) members_[start_[s] + k] = ids[k];
    length_[s] = ids.size();
  }
  // Drops the strata without undecided units from the visits.
  void drop_empty() {
    std::erase_if(present_, [this](std::size_t s) { return length_[s] == 0; });
  }
  void clear() {
    present_.clear();
    std::fill(length_.begin(), length_.end(), 0);
  }

 private:
  std::span<const std::int64_t> codes_;
  std::uint64_t seed_;
  std::vector<std::size_t> number_of_;
  std::vector<std::size_t> members_;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> length_;
  std::vector<std::size_t> present_;
};

// The undecided set becomes `ids`; the local form asks for one neighbour
// per column of the adjusted data, indicator columns included.
void reset(CubeMethod& cube, CubeVariantPlain&, std::span<const std::size_t> ids) {
  cube.reset_to_units(ids);
}
void reset(CubeMethod& cube, CubeVariantLocal& rule, std::span<const std::size_t> ids) {
  cube.reset_to_units(ids, rule, cube.adjusted_columns() + 1);
}

// The four phases on one cube method whose adjusted data has q + 1 columns,
// each flight with the candidates of `rule`.
template <CubeMethodVariant Rule>
void run_stratified(CubeMethod& cube, Rule& rule, std::span<const std::int64_t> codes,
                    std::uint64_t seed) {
  const SampleOptions& options = cube.container.options();
  MatrixView x = *options.balancing;
  const std::size_t q = x.ncol();
  const auto prob = options.probabilities;

  // ---- phase 1: grouping ---------------------------------------------------
  StrataLists strata(codes, seed);
  strata.group_by_code(cube.container);
  for (const std::size_t i : cube.container.indices().list()) {
    cube.adjusted_data.set(i, q, 1.0);
    for (std::size_t j = 0; j < q; ++j) cube.adjusted_data.set(i, j, x.at(i, j) / prob[i]);
  }

  // ---- phase 2: a flight inside each stratum --------------------------------
  for (std::size_t t = 0; t < strata.count(); ++t) {
    const std::size_t s = strata.visited(t);
    reset(cube, rule, strata.list(s));
    cube.run_flight(rule);
    strata.keep(s, cube.container.indices().list());
  }
  strata.drop_empty();

  // ---- phase 3: one flight over what the strata left -------------------------
  const std::size_t h_count = strata.count();
  if (h_count > 0) {
    // Column q still holds the constant; the second to last visited strata
    // get indicator columns q + 1, ..., q + H - 1.
    std::vector<std::size_t> group_of(options.population_size(), kNoGroup);
    std::vector<std::size_t> joined;
    for (std::size_t h = 0; h < h_count; ++h) {
      const auto list = strata.list(strata.visited(h));
      joined.insert(joined.end(), list.begin(), list.end());
      for (const std::size_t u : list) group_of[u] = h;
    }
    cube.set_indicator_columns(group_of, h_count);
    cube.candidate_data.resize(q + h_count, q + h_count + 1);
    reset(cube, rule, joined);
    cube.run_flight(rule);
    cube.set_indicator_columns({}, 0);
    strata.clear();
  }

  // ---- phase 4: a landing inside each stratum --------------------------------
  if (cube.container.indices().is_empty()) return;
  strata.group_in_order(cube.container.indices().list());
  cube.candidate_data.resize(q + 1, q + 2);
  for (std::size_t t = 0; t < strata.count(); ++t) {
    const std::size_t s = strata.visited(t);
    const auto list = strata.list(s);
    // The constant first, so that the landing gives it up last.
    for (const std::size_t u : list) {
      cube.adjusted_data.set(u, 0, 1.0);
      for (std::size_t j = 0; j < q; ++j) cube.adjusted_data.set(u, j + 1, x.at(u, j) / prob[u]);
    }
    reset(cube, rule, list);
    cube.run_landing();
  }
}

}  // namespace

Result<Sample, SamplingError> cube_stratified(RandomSource& random, const SampleOptions& options,
                                              std::span<const std::int64_t> strata) {
  if (!options.balancing) return err(InputError::is_none());
  const std::size_t n = options.population_size();
  if (options.balancing->nrow() != n)
    return err(InputError::invalid_size(options.balancing->nrow(), n));
  const std::uint64_t seed = draw_stratum_seed(random);
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  CubeMethod method =
      CubeMethod::with_zero_data(std::move(built).value(), options.balancing->ncol() + 1);
  if (strata.size() != n) return err(InputError::invalid_size(strata.size(), n));
  CubeVariantPlain rule;
  run_stratified(method, rule, strata, seed);
  return method.container.take_sorted_sample();
}

Result<Sample, SamplingError> local_cube_stratified(RandomSource& random,
                                                    const SampleOptions& options,
                                                    std::span<const std::int64_t> strata) {
  if (!options.balancing || !options.spreading)
    return err(InputError::is_none());
  const std::size_t n = options.population_size();
  if (options.balancing->nrow() != n)
    return err(InputError::invalid_size(options.balancing->nrow(), n));
  const std::uint64_t seed = draw_stratum_seed(random);
  if (options.spreading->nrow() != n)
    return err(InputError::invalid_size(options.spreading->nrow(), n));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container container = std::move(built).value();
  if (!container.tree()) panic("container to hold a tree");
  const std::size_t q = options.balancing->ncol();
  CubeVariantLocal rule(container.tree()->data(), q + 1);
  CubeMethod method = CubeMethod::with_zero_data(std::move(container), q + 1);
  if (strata.size() != n) return err(InputError::invalid_size(strata.size(), n));
  run_stratified(method, rule, strata, seed);
  return method.container.take_sorted_sample();
}

}  // namespace ovisk_pikset
