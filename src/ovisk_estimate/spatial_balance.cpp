#include "ovisk_utils/fp_contract.h"

#include "ovisk_estimate/spatial_balance.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/probabilities.h"
#include "ovisk_utils/utils.h"

namespace ovisk_estimate::spatial_balance {

using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::err;
using ovisk_utils::InputError;
using ovisk_utils::Matrix;
using ovisk_utils::MatrixView;
using ovisk_utils::Node;
using ovisk_utils::Result;
using ovisk_utils::Searcher;

namespace {

constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

// The tree over the sampled ids and a searcher for the nearest of them.
struct Nearest {
  Node tree;
  Searcher searcher;
  std::vector<double> point;

  // The sampled entries nearest to population unit `i`, ties included
  // (a repeated id is listed once per listing); empty when no distance can
  // be compared.
  std::span<const std::size_t> of_unit(MatrixView data, std::size_t i) {
    data.row_into(i, point);
    searcher.find_neighbours_of_point(tree, point);
    return searcher.neighbours();
  }
};

// The checks and the build both measures start with, in their order: eps,
// the spreading data and its row count, then the tree, which refuses the
// first id that is not a row of the data.
Result<Nearest, SamplingError> prepare(std::span<const std::size_t> sample,
                                       const SampleOptions& options) {
  OVISK_TRY(ovisk_utils::Probabilities::check_eps(options.eps));
  if (!options.spreading) return err(InputError::is_none());
  MatrixView data = *options.spreading;
  if (data.nrow() != options.probabilities.size())
    return err(InputError::invalid_size(data.nrow(), options.probabilities.size()));
  std::vector<std::size_t> ids(sample.begin(), sample.end());
  auto built = Node::new_(data, options.bucket_size, options.split_method, std::move(ids));
  if (!built.ok()) return built.take_error();
  return Nearest{std::move(built).value(), Searcher(data, 1), std::vector<double>(data.ncol())};
}

}  // namespace

Result<double, SamplingError> voronoi(std::span<const std::size_t> sample,
                                      const SampleOptions& options) {
  auto prepared = prepare(sample, options);
  if (!prepared.ok()) return prepared.take_error();
  if (sample.empty()) return std::numeric_limits<double>::quiet_NaN();
  Nearest& nearest = *prepared;
  MatrixView data = *options.spreading;
  const std::span<const double> prob = options.probabilities;
  const std::size_t n_units = prob.size();

  // The probability collected by each sampled id, indexed by id; only ids in
  // the tree are ever touched.
  std::vector<double> collected(n_units, 0.0);
  for (std::size_t i = 0; i < n_units; ++i) {
    const auto nn = nearest.of_unit(data, i);
    if (nn.empty()) continue;
    const double share = prob[i] / ovisk_utils::count_to_float(nn.size());
    for (std::size_t s : nn) collected[s] += share;
  }

  // Each distinct id once, in order of its first listing.
  std::vector<bool> counted(n_units, false);
  double b = 0.0;
  for (std::size_t s : sample) {
    if (counted[s]) continue;
    counted[s] = true;
    const double d = collected[s] - 1.0;
    b += d * d;
  }
  return b / ovisk_utils::count_to_float(sample.size());
}

Result<double, SamplingError> local(std::span<const std::size_t> sample,
                                    const SampleOptions& options) {
  auto prepared = prepare(sample, options);
  if (!prepared.ok()) return prepared.take_error();
  if (sample.empty()) return std::numeric_limits<double>::quiet_NaN();
  Nearest& nearest = *prepared;
  MatrixView data = *options.spreading;
  const std::span<const double> prob = options.probabilities;
  const std::size_t n_units = prob.size();
  const std::size_t p = data.ncol();
  const std::size_t m = p + 1;

  // The measure is unchanged by an affine map of the columns (z = (x, 1)
  // becomes T z, b_s becomes T b_s and G becomes T G T^T), so the moments are
  // taken of the columns centred at their population mean and divided by
  // their spread: map coordinates such as northings of 6.5e6 m would
  // otherwise make G too ill-conditioned to invert. The neighbours are still
  // found in the data as given.
  std::vector<double> centre(p, 0.0), spread(p, 0.0);
  for (std::size_t l = 0; l < p; ++l) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n_units; ++i) sum += data.at(i, l);
    centre[l] = sum / ovisk_utils::count_to_float(n_units);
    double sq = 0.0;
    for (std::size_t i = 0; i < n_units; ++i) {
      const double d = data.at(i, l) - centre[l];
      sq += d * d;
    }
    const double sd = std::sqrt(sq / ovisk_utils::count_to_float(n_units));
    spread[l] = sd > 0.0 && std::isfinite(sd) ? sd : 1.0;
  }
  auto standard_row = [&](std::size_t i, std::vector<double>& out) {
    for (std::size_t l = 0; l < p; ++l) out[l] = (data.at(i, l) - centre[l]) / spread[l];
  };

  // b_s = (1 - pi_s) / pi_s * (x_s, 1), one row of m per sampled unit, found
  // from its id through `slot`.
  std::vector<std::size_t> slot(n_units, kAbsent);
  std::vector<double> dev(sample.size() * m);
  std::vector<double> x(p);
  for (std::size_t k = 0; k < sample.size(); ++k) {
    const std::size_t s = sample[k];
    if (slot[s] != kAbsent) return err(InputError::not_unique());
    slot[s] = k;
    const double a = (1.0 - prob[s]) / prob[s];
    double* b = dev.data() + k * m;
    standard_row(s, x);
    for (std::size_t l = 0; l < p; ++l) b[l] = a * x[l];
    b[p] = a;
  }

  // G = sum over the population of (x_i, 1)(x_i, 1)^T, column-major m x m;
  // every element sums its terms in unit order. Each unit outside the sample
  // takes (x_i, 1) off the deviations of its nearest sampled units.
  std::vector<double> g(m * m, 0.0);
  for (std::size_t i = 0; i < n_units; ++i) {
    standard_row(i, x);
    g[p + p * m] += 1.0;
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t c = 0; c < p; ++c) g[a + c * m] += x[a] * x[c];
      g[p + a * m] += x[a];
      g[a + p * m] += x[a];
    }
    if (slot[i] != kAbsent) continue;
    const auto nn = nearest.of_unit(data, i);
    if (nn.empty()) continue;
    const double c = ovisk_utils::count_to_float(nn.size());
    for (std::size_t s : nn) {
      double* b = dev.data() + slot[s] * m;
      for (std::size_t l = 0; l < p; ++l) b[l] -= x[l] / c;
      b[p] -= 1.0 / c;
    }
  }

  // [G | I] reduced; its right half is the inverse of G when G is invertible.
  Matrix aug = Matrix::zeros(m, 2 * m);
  for (std::size_t c = 0; c < m; ++c) {
    for (std::size_t r = 0; r < m; ++r) aug.set(r, c, g[r + c * m]);
    aug.set(c, m + c, 1.0);
  }
  aug.reduced_row_echelon_form();

  // Sum of b_s^T H b_s, the row b_s^T H formed column by column as a matrix
  // product forms it.
  std::vector<double> row(m);
  double total = 0.0;
  for (std::size_t k = 0; k < sample.size(); ++k) {
    const double* b = dev.data() + k * m;
    for (std::size_t c = 0; c < m; ++c) {
      double r = 0.0;
      for (std::size_t l = 0; l < m; ++l) r += b[l] * aug.at(l, m + c);
      row[c] = r;
    }
    double q = 0.0;
    for (std::size_t c = 0; c < m; ++c) q += row[c] * b[c];
    total += q;
  }
  return std::sqrt(total / ovisk_utils::count_to_float(n_units));
}

}  // namespace ovisk_estimate::spatial_balance
