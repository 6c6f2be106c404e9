#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/systematic.h"

#include <span>

#include "ovisk_utils/probabilities.h"

namespace ovisk_pikset {

using ovisk_utils::Probabilities;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;

namespace {

ovisk_utils::Status<InputError> validate(const SampleOptions& options) {
  OVISK_TRY(Probabilities::check_eps(options.eps));
  return Probabilities::check(options.probabilities);
}

// Walks the units in the given order with the cumulated probability T: a unit
// is taken when the current point x lies in [T, T + p] (both ends count), and
// each take moves x one step further.
std::vector<std::size_t> walk(RandomSource& random, std::span<const double> p,
                              std::span<const std::size_t> order) {
  double x = random.uniform();
  double total = 0.0;
  std::vector<std::size_t> sample;
  sample.reserve(order.size());
  for (const std::size_t i : order) {
    if (total <= x && x <= p[i] + total) {
      sample.push_back(i);
      x += 1.0;
    }
    total += p[i];
  }
  return sample;
}

std::vector<std::size_t> identity_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

}  // namespace

Result<std::vector<std::size_t>, InputError> systematic(RandomSource& random,
                                                        const SampleOptions& options) {
  OVISK_TRY(validate(options));
  const std::vector<std::size_t> order = identity_order(options.population_size());
  return walk(random, options.probabilities, order);
}

Result<std::vector<std::size_t>, InputError> systematic_random_order(
    RandomSource& random, const SampleOptions& options) {
  OVISK_TRY(validate(options));
  std::vector<std::size_t> order = identity_order(options.population_size());
  random.shuffle(order);
  return walk(random, options.probabilities, order);
}

}  // namespace ovisk_pikset
