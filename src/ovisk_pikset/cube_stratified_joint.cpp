#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/cube_stratified_joint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "ovisk_utils/simplex.h"

namespace ovisk_pikset {

using ovisk_utils::err;
using ovisk_utils::expect;
using ovisk_utils::panic;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// A sum of probabilities within this of a whole number counts as whole in
// the landing (the flights keep sums up to rounding).
constexpr double kWholeTolerance = 1e-9;

// ---- the groups of the joint flight --------------------------------------------

// The undecided units by stratum, strata numbered in the order of their codes,
// each stratum's units in one block of `members`. In the joint phases a
// stratum with two or more units left is bound (it keeps its own size
// constraint; the bound strata form a list in code order) and the single
// units left of their strata form the pool.
class JointStrata {
 public:
  JointStrata(std::span<const std::int64_t> codes, const Container& c)
      : stratum_of_(codes.size(), kNone), where_(codes.size(), kNone), pos_(codes.size(), 0) {
    CodeGroups groups;
    group_undecided_by_code(codes, c, groups, stratum_of_);
    members_ = std::move(groups.members);
    start_ = std::move(groups.start);
    length_ = std::move(groups.length);
    next_.assign(start_.size(), kNone);
    prev_.assign(start_.size(), kNone);
    pool_.reserve(start_.size());
  }

  std::size_t count() const { return start_.size(); }
  std::span<const std::size_t> list(std::size_t s) const {
    return std::span<const std::size_t>(members_).subspan(start_[s], length_[s]);
  }
  void keep(std::size_t s, ovisk_utils::IdsView ids) {
    for (std::size_t k = 0; k < ids.size(); ++k) members_[start_[s] + k] = ids[k];
    length_[s] = ids.size();
  }
  std::size_t stratum_of(std::size_t id) const { return stratum_of_[id]; }

  // Sets up the bound strata and the pool from what the flights inside the
  // strata left; `units` receives every unit left (pool, then bound strata).
  void start_joint(std::vector<std::size_t>& units) {
    std::size_t last = kNone;
    for (std::size_t s = 0; s < count(); ++s) {
      if (length_[s] == 1) {
        to_pool(members_[start_[s]]);
        length_[s] = 0;
      } else if (length_[s] >= 2) {
        for (std::size_t k = 0; k < length_[s]; ++k) {
          where_[members_[start_[s] + k]] = s;
          pos_[members_[start_[s] + k]] = k;
        }
        bound_units_ += length_[s];
        ++bound_count_;
        prev_[s] = last;
        if (last == kNone)
          head_ = s;
        else
          next_[last] = s;
        last = s;
      }
    }
    collect(units);
  }

  // Every unit left: the pool, then the bound strata in code order.
  void collect(std::vector<std::size_t>& units) const {
    units.assign(pool_.begin(), pool_.end());
    for (std::size_t s = head_; s != kNone; s = next_[s]) {
      const auto l = list(s);
      units.insert(units.end(), l.begin(), l.end());
    }
  }

  // Free directions of a joint step: each group offers its size less one.
  std::size_t degrees() const {
    return bound_units_ - bound_count_ + (pool_.empty() ? 0 : pool_.size() - 1);
  }
  std::size_t units() const { return bound_units_ + pool_.size(); }

  // Candidates for `need` free directions from the pool and then the bound
  // strata in order; `row_of` gets each candidate's group number (0, 1, ...).
  // Returns the number of groups used.
  std::size_t choose(std::size_t need, std::vector<std::size_t>& candidates,
                     std::vector<std::size_t>& row_of) const {
    candidates.clear();
    row_of.clear();
    std::size_t groups = 0;
    auto take = [&](std::span<const std::size_t> group) {
      const std::size_t t = std::min(group.size(), need + 1);
      for (std::size_t k = 0; k < t; ++k) {
        candidates.push_back(group[k]);
        row_of.push_back(groups);
      }
      need -= t - 1;
      ++groups;
    };
    if (pool_.size() >= 2) take(pool_);
    for (std::size_t s = head_; need > 0 && s != kNone; s = next_[s]) take(list(s));
    if (need != 0) panic("joint step to find its free directions");
    return groups;
  }

  // The bound strata in order, for the suppression landing.
  template <class F>
  void for_each_bound(F f) const {
    for (std::size_t s = head_; s != kNone; s = next_[s]) f(list(s));
  }

  // A decided unit leaves its group; a bound stratum left with one unit
  // hands it to the pool.
  void remove(std::size_t id) {
    const std::size_t s = where_[id];
    if (s == kPool) {
      const std::size_t at = pos_[id];
      const std::size_t moved = pool_.back();
      pool_[at] = moved;
      pos_[moved] = at;
      pool_.pop_back();
      where_[id] = kNone;
      return;
    }
    if (s == kNone) panic("decided unit to belong to a group");
    const std::size_t at = pos_[id];
    const std::size_t moved = members_[start_[s] + length_[s] - 1];
    members_[start_[s] + at] = moved;
    pos_[moved] = at;
    --length_[s];
    --bound_units_;
    where_[id] = kNone;
    if (length_[s] == 1) {
      to_pool(members_[start_[s]]);
      length_[s] = 0;
      --bound_units_;
      --bound_count_;
      unlink(s);
    }
  }

 private:
  static constexpr std::size_t kPool = kNone - 1;

  void to_pool(std::size_t id) {
    where_[id] = kPool;
    pos_[id] = pool_.size();
    pool_.push_back(id);
  }
  void unlink(std::size_t s) {
    if (prev_[s] == kNone)
      head_ = next_[s];
    else
      next_[prev_[s]] = next_[s];
    if (next_[s] != kNone) prev_[next_[s]] = prev_[s];
  }

  std::vector<std::size_t> stratum_of_;
  std::vector<std::size_t> where_;
  std::vector<std::size_t> pos_;
  std::vector<std::size_t> members_;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> length_;
  std::vector<std::size_t> next_;
  std::vector<std::size_t> prev_;
  std::vector<std::size_t> pool_;
  std::size_t head_ = kNone;
  std::size_t bound_units_ = 0;
  std::size_t bound_count_ = 0;
};

void reset(CubeMethod& cube, CubeVariantPlain&, std::span<const std::size_t> ids) {
  cube.reset_to_units(ids);
}
void reset(CubeMethod& cube, CubeVariantLocal& rule, std::span<const std::size_t> ids) {
  cube.reset_to_units(ids, rule, cube.adjusted_columns() + 1);
}

// The smallest and largest whole sizes a sum of probabilities allows.
std::pair<std::size_t, std::size_t> size_range(double mass) {
  const double whole = std::floor(mass + 0.5);
  if (std::abs(mass - whole) <= kWholeTolerance) {
    const auto n = static_cast<std::size_t>(std::max(whole, 0.0));
    return {n, n};
  }
  const auto lo = static_cast<std::size_t>(std::max(std::floor(mass), 0.0));
  return {lo, lo + 1};
}

// The joint phases after the flights inside the strata.
class JointLanding {
 public:
  JointLanding(CubeMethod& cube, JointStrata& strata)
      : cube_(cube), strata_(strata), q_(cube.container.options().balancing->ncol()) {
    const SampleOptions& options = cube.container.options();
    MatrixView x = *options.balancing;
    scale_.assign(q_, 1.0);
    for (std::size_t j = 0; j < q_; ++j) {
      double total = 0.0;
      double size = 0.0;
      for (std::size_t i = 0; i < x.nrow(); ++i) {
        total += x.at(i, j);
        size += std::abs(x.at(i, j));
      }
      scale_[j] = total != 0.0 ? std::abs(total) : (size > 0.0 ? size : 1.0);
    }
    const std::size_t most = 2 * q_ + 2;
    cube.candidates.reserve(std::max(most, kEnumerationLimit) + 1);
    row_of_.reserve(std::max(most, kEnumerationLimit) + 1);
  }

  void run(std::vector<std::size_t>& units) {
    fly();
    strata_.collect(units);
    if (units.empty()) return;
    if (units.size() <= kEnumerationLimit && land_optimally(units)) return;
    land_by_suppression(units);
  }

 private:
  double adjusted(std::size_t id, std::size_t j) const {
    return cube_.adjusted_data.at(id, j);
  }

  void step_and_remove() {
    cube_.update_probabilities();
    for (const std::size_t id : cube_.candidates)
      if (!cube_.container.indices().contains(id)) strata_.remove(id);
  }

  // Rows: the q balancing variables, then one size constraint per group.
  // The flight stops with `kLandingUnits` units left, although it could go
  // on: the optimal landing balances better with more units to choose from
  // (mean relative error of the totals 0.0086 when the flight goes on to
  // its end, 0.0046 with 12 units left, 0.0035 with 14 in a test population
  // of 400 units in 8 strata; 2^14 samples take about 4 ms).
  void fly() {
    const std::size_t most = 2 * q_ + 1;
    cube_.candidate_data.resize(most, most + 1);
    while (strata_.degrees() >= q_ + 1 && strata_.units() > kLandingUnits) {
      const std::size_t groups = strata_.choose(q_ + 1, cube_.candidates, row_of_);
      const std::size_t rows = q_ + groups;
      if (cube_.candidates.size() != rows + 1) panic("joint step to have one candidate more than rows");
      cube_.candidate_data.resize(rows, rows + 1);
      for (std::size_t e = 0; e < cube_.candidates.size(); ++e) {
        const std::size_t id = cube_.candidates[e];
        for (std::size_t f = 0; f < q_; ++f) cube_.candidate_data.set(f, e, adjusted(id, f));
        for (std::size_t g = 0; g < groups; ++g)
          cube_.candidate_data.set(q_ + g, e, row_of_[e] == g ? 1.0 : 0.0);
      }
      step_and_remove();
    }
  }

  // The optimal landing over `units`; false when the programme finds no
  // design (then nothing has been drawn or changed).
  bool land_optimally(std::span<const std::size_t> units) {
    const std::size_t m = units.size();
    Container& c = cube_.container;
    // The strata of the units, numbered locally in order of appearance.
    std::vector<std::size_t> local(m);
    std::vector<std::size_t> seen;
    std::vector<double> mass;
    double total = 0.0;
    std::vector<double> prob(m);
    for (std::size_t k = 0; k < m; ++k) {
      prob[k] = c.probability(units[k]);
      total += prob[k];
      const std::size_t s = strata_.stratum_of(units[k]);
      std::size_t h = 0;
      while (h < seen.size() && seen[h] != s) ++h;
      if (h == seen.size()) {
        seen.push_back(s);
        mass.push_back(0.0);
      }
      local[k] = h;
      mass[h] += prob[k];
    }
    const auto [total_lo, total_hi] = size_range(total);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const double v : mass) ranges.push_back(size_range(v));

    std::vector<std::uint32_t> samples;
    std::vector<double> cost;
    std::vector<std::size_t> counts(seen.size());
    std::vector<double> deviation(q_);
    const std::uint32_t end = std::uint32_t{1} << m;
    for (std::uint32_t s = 0; s < end; ++s) {
      const auto size = static_cast<std::size_t>(std::popcount(s));
      if (size < total_lo || size > total_hi) continue;
      std::fill(counts.begin(), counts.end(), 0);
      for (std::size_t k = 0; k < m; ++k)
        if ((s >> k) & 1U) ++counts[local[k]];
      bool fits = true;
      for (std::size_t h = 0; h < counts.size() && fits; ++h)
        fits = counts[h] >= ranges[h].first && counts[h] <= ranges[h].second;
      if (!fits) continue;
      double value = 0.0;
      for (std::size_t j = 0; j < q_; ++j) {
        double d = 0.0;
        for (std::size_t k = 0; k < m; ++k)
          d += (((s >> k) & 1U ? 1.0 : 0.0) - prob[k]) * adjusted(units[k], j);
        d /= scale_[j];
        value += d * d;
      }
      samples.push_back(s);
      cost.push_back(value);
    }
    if (samples.empty()) return false;
    const std::vector<double> w = optimal_design(samples, cost, prob);
    if (w.empty()) return false;

    double sum = 0.0;
    for (const double v : w) sum += v;
    const double u = c.draw_uniform() * sum;
    std::size_t chosen = kNone;
    double cumulative = 0.0;
    for (std::size_t t = 0; t < w.size(); ++t) {
      if (!(w[t] > 0.0)) continue;
      cumulative += w[t];
      chosen = t;
      if (u < cumulative) break;
    }
    if (chosen == kNone) panic("optimal design to have a sample of positive weight");
    for (std::size_t k = 0; k < m; ++k) {
      c.set_probability(units[k], (samples[chosen] >> k) & 1U ? 1.0 : 0.0);
      expect(c.decide_unit(units[k]), "id to update");
    }
    return true;
  }

  // All undecided units on the first n - 1 of: total size, sizes of the
  // bound strata, balancing variables; then one draw for the last unit.
  void land_by_suppression(std::vector<std::size_t>& units) {
    Container& c = cube_.container;
    while (units.size() > 1) {
      const std::size_t n = units.size();
      const std::size_t rows = n - 1;
      cube_.candidates.assign(units.begin(), units.end());
      cube_.candidate_data.resize(rows, n);
      for (std::size_t e = 0; e < n; ++e) cube_.candidate_data.set(0, e, 1.0);
      std::size_t f = 1;
      strata_.for_each_bound([&](std::span<const std::size_t> members) {
        if (f >= rows) return;
        for (std::size_t e = 0; e < n; ++e)
          cube_.candidate_data.set(
              f, e, std::find(members.begin(), members.end(), units[e]) != members.end() ? 1.0
                                                                                          : 0.0);
        ++f;
      });
      for (std::size_t j = 0; f < rows; ++j, ++f)
        for (std::size_t e = 0; e < n; ++e) cube_.candidate_data.set(f, e, adjusted(units[e], j));
      step_and_remove();
      strata_.collect(units);
    }
    expect(c.decide_last_unit(), "last unit to be decided");
  }

  CubeMethod& cube_;
  JointStrata& strata_;
  std::size_t q_;
  std::vector<double> scale_;
  std::vector<std::size_t> row_of_;
};

template <CubeMethodVariant Rule>
void run_joint(CubeMethod& cube, Rule& rule, std::span<const std::int64_t> codes) {
  const SampleOptions& options = cube.container.options();
  MatrixView x = *options.balancing;
  const std::size_t q = x.ncol();
  const auto prob = options.probabilities;

  // Grouping, and the adjusted data: x / prob, then the constant.
  JointStrata strata(codes, cube.container);
  for (const std::size_t i : cube.container.indices().list()) {
    cube.adjusted_data.set(i, q, 1.0);
    for (std::size_t j = 0; j < q; ++j) cube.adjusted_data.set(i, j, x.at(i, j) / prob[i]);
  }

  // A flight inside each stratum, in code order.
  for (std::size_t s = 0; s < strata.count(); ++s) {
    reset(cube, rule, strata.list(s));
    cube.run_flight(rule);
    strata.keep(s, cube.container.indices().list());
  }

  // The joint flight and landing on every unit left.
  std::vector<std::size_t> units;
  strata.start_joint(units);
  if (units.empty()) return;
  reset(cube, rule, units);
  JointLanding(cube, strata).run(units);
}

}  // namespace

std::vector<double> optimal_design(std::span<const std::uint32_t> samples,
                                   std::span<const double> cost, std::span<const double> prob) {
  if (samples.size() != cost.size()) panic("one cost per sample");
  // One variable per sample (its weight); one row per unit (the weights of
  // the samples that hold it sum to its probability), then the total weight.
  const std::size_t m = prob.size();
  ovisk_utils::Simplex lp(m + 1, samples.size());
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < samples.size(); ++j)
      lp.set_coefficient(i, j, (samples[j] >> i) & 1U ? 1.0 : 0.0);
    lp.set_rhs(i, prob[i]);
  }
  for (std::size_t j = 0; j < samples.size(); ++j) lp.set_coefficient(m, j, 1.0);
  lp.set_rhs(m, 1.0);
  // The expected cost, scaled to largest 1.
  double largest = 0.0;
  for (const double v : cost) largest = std::max(largest, v);
  std::vector<double> c(cost.size(), 0.0);
  if (largest > 0.0)
    for (std::size_t j = 0; j < cost.size(); ++j) c[j] = cost[j] / largest;
  if (lp.solve(c) != ovisk_utils::SimplexStatus::Optimal) return {};
  std::vector<double> w(samples.size());
  lp.solution(w);
  return w;
}

Result<Sample, SamplingError> cube_stratified_joint(RandomSource& random,
                                                    const SampleOptions& options,
                                                    std::span<const std::int64_t> strata) {
  if (!options.balancing) return err(InputError::is_none());
  const std::size_t n = options.population_size();
  if (options.balancing->nrow() != n)
    return err(InputError::invalid_size(options.balancing->nrow(), n));
  if (strata.size() != n) return err(InputError::invalid_size(strata.size(), n));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  CubeMethod method =
      CubeMethod::with_zero_data(std::move(built).value(), options.balancing->ncol() + 1);
  CubeVariantPlain rule;
  run_joint(method, rule, strata);
  return method.container.take_sorted_sample();
}

Result<Sample, SamplingError> local_cube_stratified_joint(RandomSource& random,
                                                          const SampleOptions& options,
                                                          std::span<const std::int64_t> strata) {
  if (!options.balancing || !options.spreading) return err(InputError::is_none());
  const std::size_t n = options.population_size();
  if (options.balancing->nrow() != n)
    return err(InputError::invalid_size(options.balancing->nrow(), n));
  if (options.spreading->nrow() != n)
    return err(InputError::invalid_size(options.spreading->nrow(), n));
  if (strata.size() != n) return err(InputError::invalid_size(strata.size(), n));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container container = std::move(built).value();
  if (!container.tree()) panic("container to hold a tree");
  const std::size_t q = options.balancing->ncol();
  CubeVariantLocal rule(container.tree()->data(), q + 1);
  CubeMethod method = CubeMethod::with_zero_data(std::move(container), q + 1);
  run_joint(method, rule, strata);
  return method.container.take_sorted_sample();
}

}  // namespace ovisk_pikset
