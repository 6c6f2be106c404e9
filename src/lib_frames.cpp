// The typed entries of the two routines around a drawn sample: Poisson and
// Pareto samples from permanent random numbers, and the nearest unsampled
// units of each sampled unit. Neither touches R's random-number state.
#include "ovisk_utils/fp_contract.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "entry_checks.h"
#include "lib.h"
#include "matrix.h"
#include "ovisk_pikset/sample_options.h"
#include "ovisk_pikset/unequal.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/utils.h"
#include "random.h"
#include "utils.h"

namespace marlune {

namespace {

// The queries between two ticks of a long run of neighbour queries.
constexpr std::size_t kQueriesPerPoll = 16;

}  // namespace

HostResult<RObject> unequal_prn(RealVector prob, RealVector prn, double eps,
                                std::string_view method) {
  auto checked = check_probabilities(prob, eps);
  if (!checked.ok()) return checked.take_error();
  auto numbers = check_permanent_numbers(prob, prn);
  if (!numbers.ok()) return numbers.take_error();
  ovisk_pikset::SampleOptions options;
  options.probabilities = prob;
  options.eps = eps;
  options.random_values = std::span<const double>(prn);
  NoDraws none;
  // Every other name selects Poisson sampling.
  if (method == "pareto") return sample_result(ovisk_pikset::pareto(none, options));
  return sample_result(ovisk_pikset::poisson(none, options));
}

HostResult<RObject> nearest_unsampled(IntegerVector sample, DataArg data, std::int32_t k) {
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  const ovisk_utils::MatrixView x = *m;
  const std::size_t rows = x.nrow();
  auto wanted = i32_to_nonzerousize(k);
  if (!wanted.ok()) return wanted.take_error();
  auto ids = unit_numbers_to_ids(sample);
  if (!ids.ok()) return ids.take_error();

  std::vector<char> sampled(rows, 0);
  for (std::size_t id : *ids) {
    if (id >= rows)
      return err(HostError(ovisk_utils::InputError::invalid_range_usize(id + 1, 1, rows)));
    if (sampled[id]) return err(HostError(ovisk_utils::InputError::not_unique()));
    sampled[id] = 1;
  }
  std::vector<std::size_t> others;
  others.reserve(rows - ids->size());
  for (std::size_t i = 0; i < rows; ++i) {
    if (sampled[i]) continue;
    others.push_back(i);
  }
  if (*wanted > others.size())
    return err(HostError(
        ovisk_utils::InputError::invalid_range_usize(*wanted, 1, others.size())));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t c = 0; c < x.ncol(); ++c) {
      if (!std::isfinite(x.at(i, c)))
        return err(HostError::message(Condition::NotFinite,
                                      "spreading data must be finite: row " +
                                      std::to_string(i + 1) + ", column " +
                                      std::to_string(c + 1) + " is " +
                                      ovisk_utils::format_f64(x.at(i, c)))
                       .about_argument("r_data")
                       .about_unit(i + 1));
    }
  }

  // Millions of units take seconds: the build and the queries answer
  // interrupts.
  InterruptPoll poll;
  auto built = ovisk_utils::Node::new_(x, ovisk_pikset::default_bucket_size(others.size()),
                                       ovisk_utils::midpoint_slide, std::move(others), &poll);
  if (!built.ok()) return err(HostError(built.error()));
  const ovisk_utils::Node& tree = *built;
  ovisk_utils::Searcher searcher(x, *wanted);

  // Column 1: the replacements' unit numbers, column 2: their distances,
  // sampled unit by sampled unit, nearest first; equal distances by unit
  // number, so the order never depends on the tree's.
  const std::size_t n = ids->size();
  const std::size_t per = *wanted;
  std::vector<double> out(2 * n * per);
  std::vector<double> point(x.ncol());
  struct Entry {
    double d;
    std::size_t id;
  };
  std::vector<Entry> found;
  for (std::size_t s = 0; s < n; ++s) {
    if (s % kQueriesPerPoll == 0) poll.tick();
    x.row_into((*ids)[s], point);
    searcher.find_neighbours_of_point(tree, point);
    const auto list = searcher.neighbours();
    found.clear();
    for (std::size_t j = 0; j < list.size(); ++j) found.push_back({searcher.distance_at(j), list[j]});
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
      return a.d < b.d || (a.d == b.d && a.id < b.id);
    });
    if (found.size() < per) ovisk_utils::panic("k unsampled neighbours of a sampled unit");
    for (std::size_t r = 0; r < per; ++r) {
      out[s * per + r] = static_cast<double>(found[r].id + 1);
      out[n * per + s * per + r] = std::sqrt(found[r].d);
    }
  }
  return return_real(out);
}

}  // namespace marlune
