#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/unequal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "ovisk_utils/indices.h"
#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/utils.h"

namespace ovisk_pikset {

using ovisk_utils::err;
using ovisk_utils::Indices;
using ovisk_utils::Probabilities;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;

namespace {

using Sample = std::vector<std::size_t>;

// Refills `out` (whose capacity the caller reserved) with one Poisson sample:
// units in id order, each in when its Bernoulli draw says so. A probability
// outside [0, 1] counts as out.
void draw_poisson(RandomSource& random, std::span<const double> p, Sample& out) {
  out.clear();
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (random.bernoulli(p[i]).value_or(false)) out.push_back(i);
  }
}

// Poisson samples over fixed probabilities, one after another, as
// draw_poisson draws them: one uniform per unit strictly between 0 and 1, in
// id order, and the unit is in when its uniform is below its probability;
// units at exactly 1 are in and every other unit out without a draw. The
// units that draw, their probabilities and the units at 1 are listed once;
// each sample then takes its uniforms in blocks from the source and
// compares them without a branch per unit. A sample whose size is already
// past the one the caller wants still takes all its uniforms, but compares
// no more.
//
// When every unit draws (no probability at 0 or 1), the units are their own
// list and the probabilities are read in place.
class PoissonSamples {
 public:
  explicit PoissonSamples(std::span<const double> p) : p_(p) {
    const bool all_draw =
        std::all_of(p.begin(), p.end(), [](double v) { return v > 0.0 && v < 1.0; });
    if (!all_draw) {
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] > 0.0 && p[i] < 1.0) {
          drawn_.push_back(i);
          drawn_p_.push_back(p[i]);
        } else if (p[i] == 1.0) {
          certain_.push_back(i);
        }
      }
      p_ = drawn_p_;
    }
    listed_ = !all_draw;
    // One place beyond the drawn units: every unit is written before the
    // count says whether it is in.
    chosen_.resize(p_.size() + 1);
  }

  // p_ may point into drawn_p_.
  PoissonSamples(const PoissonSamples&) = delete;
  PoissonSamples& operator=(const PoissonSamples&) = delete;

  static constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

  // Draws one sample and returns its size; `out` then holds the sample in id
  // order when its size is `wanted` or `wanted` is kAny, and is left in an
  // unspecified state otherwise.
  std::size_t draw(RandomSource& random, std::size_t wanted, Sample& out) {
    std::size_t chosen = 0;
    std::size_t k = 0;
    const std::size_t d = p_.size();
    const std::size_t most = wanted == kAny ? kAny : wanted - std::min(wanted, certain_.size());
    while (k < d) {
      const std::size_t len = std::min(kBlock, d - k);
      const std::span<double> u(block_, len);
      random.uniforms(u);
      if (chosen <= most) {
        if (listed_) {
          for (std::size_t b = 0; b < len; ++b) {
            chosen_[chosen] = drawn_[k + b];
            chosen += u[b] < p_[k + b] ? 1 : 0;
          }
        } else {
          for (std::size_t b = 0; b < len; ++b) {
            chosen_[chosen] = k + b;
            chosen += u[b] < p_[k + b] ? 1 : 0;
          }
        }
      }
      k += len;
    }
    const std::size_t size = chosen + certain_.size();
    if (chosen > most || (wanted != kAny && size != wanted)) return size;
    out.resize(size);
    std::merge(chosen_.begin(), chosen_.begin() + static_cast<std::ptrdiff_t>(chosen),
               certain_.begin(), certain_.end(), out.begin());
    return size;
  }

 private:
  static constexpr std::size_t kBlock = 512;
  // The probabilities of the drawing units, in their order.
  std::span<const double> p_;
  // Whether the drawing units are listed in drawn_ (else unit k is the k-th).
  bool listed_ = false;
  std::vector<std::size_t> drawn_;
  std::vector<double> drawn_p_;
  std::vector<std::size_t> certain_;
  std::vector<std::size_t> chosen_;
  double block_[kBlock];
};

// Fixed uniforms, when the options carry them, come one per unit.
ovisk_utils::Status<InputError> check_fixed_uniforms(const SampleOptions& options) {
  if (options.random_values && options.random_values->size() != options.population_size())
    return err(InputError::invalid_size(options.random_values->size(), options.population_size()));
  return ovisk_utils::Unit{};
}

struct SampleSize {
  double sum;    // the probabilities summed in id order
  std::size_t n;
};

// The sample size of a fixed-size design: the sum of the probabilities,
// rounded half away from zero, which the sum must match within eps.
Result<SampleSize, InputError> sample_size(const SampleOptions& options) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  double s = 0.0;
  for (const double v : options.probabilities) s += v;
  const double n = std::round(s);
  // Written as a negated range test so that a NaN sum is refused as well.
  if (!(s >= n - options.eps && s <= n + options.eps)) return err(InputError::not_integer(s));
  // Validated probabilities are non-negative, so n is a non-negative whole number.
  return SampleSize{s, n > 0.0 ? static_cast<std::size_t>(n) : 0};
}

// The first id at which the running sum of w reaches u. When the sum never
// does (rounding, or probabilities that sum to a whole number only within
// eps, can leave it just below u), the last id of positive weight: a unit of
// weight 0 is never drawn. The last id when no weight is positive.
std::size_t first_reaching(std::span<const double> w, double u) {
  OVISK_ASSERT(!w.empty());
  double running = 0.0;
  for (std::size_t j = 0; j < w.size(); ++j) {
    running += w[j];
    if (running >= u) return j;
  }
  for (std::size_t j = w.size(); j-- > 0;) {
    if (w[j] > 0.0) return j;
  }
  return w.size() - 1;
}

// The weight ((S - p[i]) p[i]) / (S - p[i] to_go) of each undecided unit i,
// stored at w[i], and their sum in list order. Kept out of line: inlined in
// the draw loop, the sum was kept in memory, and each addition waited for
// the one before to be stored and read back.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
double brewer_weights(ovisk_utils::IdsView undecided, std::span<const double> p, double S,
                      double to_go, std::span<double> w) {
  double total = 0.0;
  for (const std::size_t i : undecided) {
    w[i] = ((S - p[i]) * p[i]) / (S - p[i] * to_go);
    total += w[i];
  }
  return total;
}

// first_reaching of the weights w[j] / total, each divided where the walk
// reaches it; total must be finite and non-zero.
std::size_t first_reaching_divided(std::span<const double> w, double total, double u) {
  OVISK_ASSERT(!w.empty());
  double running = 0.0;
  for (std::size_t j = 0; j < w.size(); ++j) {
    running += w[j] / total;
    if (running >= u) return j;
  }
  for (std::size_t j = w.size(); j-- > 0;) {
    if (w[j] / total > 0.0) return j;
  }
  return w.size() - 1;
}

using Ranked = std::pair<double, std::size_t>;

// Sorts (ranking value, id) pairs, listed in increasing id order, by value
// and equal values by id: the order a stable sort by value gives, fixed by
// the unique keys whatever the library. Blocks are sorted, then merged pass
// by pass, ticking the random source between them so that a host can end a
// sort of millions of units.
void sort_by_rank(RandomSource& random, std::vector<Ranked>& keyed) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  const std::size_t n = keyed.size();
  for (std::size_t lo = 0; lo < n; lo += kBlock) {
    std::sort(keyed.begin() + lo, keyed.begin() + std::min(lo + kBlock, n));
    if (n > kBlock) random.tick();
  }
  if (n <= kBlock) return;
  std::vector<Ranked> other(n);
  for (std::size_t width = kBlock; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::merge(keyed.begin() + lo, keyed.begin() + mid, keyed.begin() + mid,
                 keyed.begin() + hi, other.begin() + lo);
      random.tick();
    }
    keyed.swap(other);
  }
}

}  // namespace

Result<Sample, InputError> poisson(RandomSource& random, const SampleOptions& options) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  OVISK_TRY(check_fixed_uniforms(options));
  Sample sample;
  sample.reserve(options.population_size());
  if (options.random_values) {
    // Unit i takes its own fixed uniform; units at exactly 0 or 1 are decided
    // as without them.
    const std::span<const double> p = options.probabilities;
    const std::span<const double> u = *options.random_values;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == 1.0 || (p[i] > 0.0 && p[i] < 1.0 && u[i] < p[i])) sample.push_back(i);
    }
    return sample;
  }
  draw_poisson(random, options.probabilities, sample);
  return sample;
}

Result<Sample, SamplingError> conditional_poisson(RandomSource& random,
                                                  const SampleOptions& options, std::size_t n) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  const std::size_t size = options.population_size();
  if (size == 0) return err(InputError::invalid_value_usize(0, 0));
  if (n > size - 1) return err(InputError::invalid_range_usize(n, 0, size - 1));

  // An attempt includes every unit at exactly 1, draws for every unit
  // strictly between 0 and 1, and leaves out the rest (0, or outside [0, 1]).
  // Under eps a unit within eps of 1 counts as in every attempt and one
  // within eps of 0 as in none, as the container decides them (1 first, for
  // an eps so wide that a unit is within eps of both): an attempt leaves out
  // the one or takes the other with a chance of at most eps. So the sizes
  // worth trying run from `certain` to `certain + open`, and a size outside
  // that range is refused before any draw: no reasonable number of attempts
  // would give it. When no unit draws, one attempt gives the only sample
  // there is.
  const std::span<const double> p = options.probabilities;
  const double eps = options.eps;
  std::size_t certain = 0;
  std::size_t open = 0;
  std::size_t drawing = 0;
  for (const double v : p) {
    if (!(v >= 0.0 && v <= 1.0)) continue;
    if (v > 0.0 && v < 1.0) ++drawing;
    if (v >= 1.0 - eps) {
      ++certain;
    } else if (v > eps) {
      ++open;
    }
  }
  if (n < certain || n > certain + open)
    return err(InputError::invalid_range_usize(n, certain, certain + open));
  if (n == 0) return Sample{};
  const bool fixed = drawing == 0;

  Sample sample;
  sample.reserve(size);
  PoissonSamples samples(p);
  for (std::size_t attempt = 0; attempt < options.max_iterations; ++attempt) {
    if (samples.draw(random, n, sample) == n) return sample;
    if (fixed) break;
  }
  return err(MaxIterations{options.max_iterations});
}

Result<Sample, InputError> brewer(RandomSource& random, const SampleOptions& options) {
  auto sized = sample_size(options);
  if (!sized.ok()) return sized.take_error();
  const SampleSize size = *sized;
  const std::span<const double> p = options.probabilities;
  const std::size_t population = p.size();
  const double eps = options.eps;

  Indices undecided(population);
  Sample sample;
  sample.reserve(population);
  double remaining_sum = size.sum;
  // Draws still to make. Signed: with a wide eps more units can sit at one
  // than the sample size asks for, and then no draw is made at all.
  std::int64_t draws = static_cast<std::int64_t>(size.n);

  for (std::size_t i = 0; i < population; ++i) {
    if (p[i] <= eps) {
      if (!undecided.remove(i).ok()) ovisk_utils::panic("unit to be undecided at the start");
    } else if (p[i] >= 1.0 - eps) {
      if (!undecided.remove(i).ok()) ovisk_utils::panic("unit to be undecided at the start");
      sample.push_back(i);
      remaining_sum -= 1.0;
      draws -= 1;
    }
  }

  // Weights of decided units stay 0, so the walk below passes over them.
  std::vector<double> w(population, 0.0);
  for (std::int64_t k = 0; k < draws; ++k) {
    // With a wide eps every unit can be decided before the draws are used
    // up; the design then ends with the units decided so far.
    if (undecided.is_empty()) break;
    // Each draw passes over every undecided unit; over millions of them the
    // host is given a chance to end the run at every draw. Ticks draw
    // nothing.
    if (undecided.len() > 4096) random.tick();
    const double to_go = ovisk_utils::count_to_float(static_cast<std::size_t>(draws - k));
    const double total = brewer_weights(undecided.list(), p, remaining_sum, to_go, w);

    const double u = random.uniform();
    // The weights of undecided units are positive and those of decided
    // units 0, so the walk stops on an undecided unit. Each weight is
    // divided by the total where the walk reaches it, which rounds as
    // dividing all of them first and leaves the units past the stop alone;
    // a decided unit's 0 divided by a finite non-zero total is a zero as
    // well, which changes no sum. Any other total takes the way as written.
    std::size_t j = 0;
    if (std::isfinite(total) && total != 0.0) {
      j = first_reaching_divided(w, total, u);
    } else {
      for (const std::size_t i : undecided.list()) w[i] = w[i] / total;
      j = first_reaching(w, u);
    }
    if (!undecided.remove(j).ok()) ovisk_utils::panic("drawn unit to be undecided");
    sample.push_back(j);
    w[j] = 0.0;
    remaining_sum -= p[j];
  }

  std::sort(sample.begin(), sample.end());
  return sample;
}

Result<Sample, InputError> pareto(RandomSource& random, const SampleOptions& options) {
  auto sized = sample_size(options);
  if (!sized.ok()) return sized.take_error();
  OVISK_TRY(check_fixed_uniforms(options));
  const bool fixed = options.random_values.has_value();
  const SampleSize size = *sized;
  const std::span<const double> p = options.probabilities;
  const std::size_t population = p.size();
  const double eps = options.eps;
  constexpr double inf = std::numeric_limits<double>::infinity();

  // Units at one within eps are in and units at zero within eps out, before
  // any ranking: the sample is the units at one in id order, then the other
  // units by increasing ranking value up to the sample size. Every unit draws
  // its uniform all the same, whatever its probability, unless the options
  // fix it.
  Sample sample;
  sample.reserve(population);
  std::vector<Ranked> ranked;
  ranked.reserve(population);
  for (std::size_t i = 0; i < population; ++i) {
    const double u = fixed ? (*options.random_values)[i] : random.uniform();
    if (p[i] >= 1.0 - eps) {
      sample.push_back(i);
    } else if (p[i] > eps) {
      double q = inf;
      if (!(u > 1.0 - eps)) {
        const double v = (u * (1.0 - p[i])) / (p[i] * (1.0 - u));
        if (!std::isnan(v)) q = v;
      }
      ranked.push_back({q, i});
    }
  }

  sort_by_rank(random, ranked);
  const std::size_t wanted = std::min(size.n, population);
  for (const Ranked& r : ranked) {
    if (sample.size() >= wanted) break;
    sample.push_back(r.second);
  }
  return sample;
}

Result<Sample, SamplingError> sampford(RandomSource& random, const SampleOptions& options) {
  auto sized = sample_size(options);
  if (!sized.ok()) return sized.take_error();
  const SampleSize size = *sized;
  const std::span<const double> p = options.probabilities;
  const std::size_t population = p.size();
  const std::size_t n = size.n;

  if (n == 0) return Sample{};
  if (n == 1) {
    const double u = random.uniform();
    return Sample{first_reaching(p, u)};
  }

  // With every unit already at 0 or 1 the sample is fixed. Drawing would be
  // futile as well: every Poisson sample would hold all n units at one and
  // never the n - 1 an attempt needs, so no attempt could ever succeed.
  const double eps = options.eps;
  const bool all_decided = std::all_of(p.begin(), p.end(), [eps](double v) {
    return v <= eps || v >= 1.0 - eps;
  });
  if (all_decided) {
    Sample sample;
    for (std::size_t i = 0; i < population; ++i) {
      if (p[i] >= 1.0 - eps) sample.push_back(i);
    }
    return sample;
  }

  std::vector<double> r(population);
  for (std::size_t i = 0; i < population; ++i) r[i] = p[i] / size.sum;

  Sample t;
  t.reserve(population);
  PoissonSamples samples(p);
  for (std::size_t attempt = 0; attempt < options.max_iterations; ++attempt) {
    if (samples.draw(random, n - 1, t) != n - 1) continue;
    const double u = random.uniform();
    const std::size_t j = first_reaching(r, u);
    // t is in ascending id order.
    const auto at = std::lower_bound(t.begin(), t.end(), j);
    if (at != t.end() && *at == j) continue;
    t.insert(at, j);
    return t;
  }
  return err(MaxIterations{options.max_iterations});
}

}  // namespace ovisk_pikset
