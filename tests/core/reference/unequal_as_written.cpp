/*
 * Draws samples with unequal probabilities in three ways. Two of them repeat whole Poisson draws
 * until one has the right size, up to max_iterations, and the third picks one unit at a time with
 * weights recomputed before each pick. Single picks walk a running sum against one uniform, so the
 * order and number of draws from the source decide the result.
 */
#include "ovisk_utils/fp_contract.h"

#include "reference/unequal_as_written.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "ovisk_utils/indices.h"
#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/result.h"
#include "ovisk_utils/utils.h"

namespace reference {

using ovisk_pikset::InputError;
using ovisk_pikset::MaxIterations;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::err;
using ovisk_utils::Indices;
using ovisk_utils::Probabilities;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using Sample = std::vector<std::size_t>;

namespace {

void draw_poisson(RandomSource& random, std::span<const double> p, Sample& out) {
  out.clear();
  for (std::size_t i = 0; i < p.size(); ++i)
    if (random.bernoulli(p[i]).value_or(false)) out.push_back(i);
}

struct SampleSize {
  double sum;
  std::size_t n;
};

Result<SampleSize, InputError> sample_size(const SampleOptions& options) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  double s = 0.0;
  for (const double v : options.probabilities) s += v;
  const double n = std::round(s);
  // The negated test also refuses a NaN sum, for which both comparisons are false.
  if (!(s >= n - options.eps && s <= n + options.eps)) return err(InputError::not_integer(s));
  return SampleSize{s, n > 0.0 ? static_cast<std::size_t>(n) : 0};
}

// Returns the first position whose running sum reaches u: weights 0.2, 0.5, 0.3 and u = 0.6 give
// position 1, where the sum is 0.7. The weights must not be empty.
std::size_t first_reaching(std::span<const double> w, double u) {
  double running = 0.0;
  for (std::size_t j = 0; j < w.size(); ++j) {
    running += w[j];
    if (running >= u) return j;
  }
  // Rounding can leave the full sum just below u; the last positive weight is then taken, so that
  // a trailing zero is not picked.
  for (std::size_t j = w.size(); j-- > 0;)
    if (w[j] > 0.0) return j;
  return w.size() - 1;
}

}  // namespace

Result<Sample, SamplingError> conditional_poisson_as_written(RandomSource& random,
                                                             const SampleOptions& options,
                                                             std::size_t n) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  const std::size_t size = options.population_size();
  if (size == 0) return err(InputError::invalid_value_usize(0, 0));
  if (n > size - 1) return err(InputError::invalid_range_usize(n, 0, size - 1));
  const std::span<const double> p = options.probabilities;
  std::size_t certain = 0;
  std::size_t drawn = 0;
  for (const double v : p) {
    if (v == 1.0)
      ++certain;
    else if (v > 0.0 && v < 1.0)
      ++drawn;
  }
  // Units at 1 are in each sample and units at 0 in none: probabilities 1, 0.5, 0.5, 0 allow only
  // sizes 1 to 3.
  if (n < certain || n > certain + drawn)
    return err(InputError::invalid_range_usize(n, certain, certain + drawn));
  if (n == 0) return Sample{};
  Sample sample;
  for (std::size_t attempt = 0; attempt < options.max_iterations; ++attempt) {
    draw_poisson(random, p, sample);
    if (sample.size() == n) return sample;
    if (drawn == 0) break;
  }
  return err(MaxIterations{options.max_iterations});
}

Result<Sample, SamplingError> sampford_as_written(RandomSource& random,
                                                  const SampleOptions& options) {
  auto sized = sample_size(options);
  if (!sized.ok()) return sized.take_error();
  const std::span<const double> p = options.probabilities;
  const std::size_t n = sized->n;
  if (n == 0) return Sample{};
  if (n == 1) return Sample{first_reaching(p, random.uniform())};
  const double eps = options.eps;
  // With exact zeros and ones the Poisson draw below would have n units each time, not the n - 1
  // it needs, so this case is settled first and without a draw.
  if (std::all_of(p.begin(), p.end(), [eps](double v) { return v <= eps || v >= 1.0 - eps; })) {
    Sample sample;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i] >= 1.0 - eps) sample.push_back(i);
    return sample;
  }
  std::vector<double> r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) r[i] = p[i] / sized->sum;
  Sample t;
  for (std::size_t attempt = 0; attempt < options.max_iterations; ++attempt) {
    draw_poisson(random, p, t);
    // The size is tested before the extra unit's uniform is drawn, so a draw of the wrong size
    // uses no further uniform.
    if (t.size() != n - 1) continue;
    const std::size_t j = first_reaching(r, random.uniform());
    // t is ascending, so one search finds both a duplicate and the place to insert. With t = 1, 4,
    // j = 3 gives 1, 3, 4, while j = 4 rejects the whole attempt, not just the extra unit.
    const auto at = std::lower_bound(t.begin(), t.end(), j);
    if (at != t.end() && *at == j) continue;
    t.insert(at, j);
    return t;
  }
  return err(MaxIterations{options.max_iterations});
}

Result<Sample, InputError> brewer_as_written(RandomSource& random, const SampleOptions& options) {
  auto sized = sample_size(options);
  if (!sized.ok()) return sized.take_error();
  const std::span<const double> p = options.probabilities;
  const std::size_t population = p.size();
  const double eps = options.eps;
  Indices undecided(population);
  Sample sample;
  double remaining_sum = sized->sum;
  std::int64_t draws = static_cast<std::int64_t>(sized->n);
  for (std::size_t i = 0; i < population; ++i) {
    if (p[i] <= eps) {
      (void)undecided.remove(i);
    } else if (p[i] >= 1.0 - eps) {
      (void)undecided.remove(i);
      sample.push_back(i);
      remaining_sum -= 1.0;
      draws -= 1;
    }
  }
  std::vector<double> w(population, 0.0);
  for (std::int64_t k = 0; k < draws; ++k) {
    if (undecided.is_empty()) break;
    const double to_go = ovisk_utils::count_to_float(static_cast<std::size_t>(draws - k));
    double total = 0.0;
    for (const std::size_t i : undecided.list()) {
      // to_go counts this pick too. With a remaining sum of 2 and two picks to go, p = 0.5 weighs
      // 1.5 * 0.5 / 1 = 0.75.
      w[i] = ((remaining_sum - p[i]) * p[i]) / (remaining_sum - p[i] * to_go);
      total += w[i];
    }
    for (const std::size_t i : undecided.list()) w[i] = w[i] / total;
    const std::size_t j = first_reaching(w, random.uniform());
    if (!undecided.remove(j).ok()) ovisk_utils::panic("drawn unit to be undecided");
    sample.push_back(j);
    // Later passes rewrite only undecided units' weights, so a picked unit's must be cleared here
    // or it would still count in the walk.
    w[j] = 0.0;
    remaining_sum -= p[j];
  }
  // Units near 1 were added first and the others in the order picked, so ascending ids need a
  // sort.
  std::sort(sample.begin(), sample.end());
  return sample;
}

}  // namespace reference
