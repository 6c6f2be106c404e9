// The typed entries of the routines around a frame and a drawn sample:
// Poisson and Pareto samples from permanent random numbers, the nearest
// unsampled units of each sampled unit, the lattice points inside polygons
// and the k-d cells of a tiled draw. None touches R's random-number state.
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
#include "ovisk_utils/kd_cells.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/polygon_grid.h"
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
    auto finite = check_finite_row(x, i);
    if (!finite.ok()) return finite.take_error();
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

HostResult<RObject> kd_cells(RealVector prob, DataArg data, std::int32_t cells) {
  // No units: nothing to view (a matrix view has rows).
  auto nrow = get_nrow(data.object);
  if (!nrow.ok()) return nrow.take_error();
  if (*nrow == 0) return err(HostError(ovisk_utils::InputError::is_empty()));
  auto m = read_data(data);
  if (!m.ok()) return m.take_error();
  const ovisk_utils::MatrixView x = *m;
  if (x.nrow() != prob.size())
    return err(HostError(ovisk_utils::InputError::invalid_size(x.nrow(), prob.size())));
  if (x.ncol() == 0) return err(HostError(ovisk_utils::InputError::invalid_size(0, 1)));
  auto k = i32_to_nonzerousize(cells);
  if (!k.ok()) return k.take_error();
  if (prob.size() > ovisk_utils::kd_cells_max_units())
    return err(HostError(ovisk_utils::InputError::invalid_range_usize(
        prob.size(), 1, ovisk_utils::kd_cells_max_units())));
  for (std::size_t i = 0; i < prob.size(); ++i) {
    if (!(prob[i] >= 0.0 && prob[i] <= 1.0))
      return err(HostError(ovisk_utils::InputError::invalid_range_f64(prob[i], 0.0, 1.0)));
    auto finite = check_finite_row(x, i);
    if (!finite.ok()) return finite.take_error();
  }
  const std::vector<std::int32_t> code = ovisk_utils::kd_cells(prob, x, *k);
  auto out = return_integer_matrix(code, code.size(), 1);
  return out;
}

HostResult<RObject> polygon_grid(DataArg coords, IntegerVector ring_ends,
                                 IntegerVector ring_features, RealVector lattice,
                                 double max_points) {
  // No vertices: nothing to view (a matrix view has rows).
  auto nrow = get_nrow(coords.object);
  if (!nrow.ok()) return nrow.take_error();
  if (*nrow == 0) return err(HostError(ovisk_utils::InputError::is_empty()));
  auto m = read_data(coords);
  if (!m.ok()) return m.take_error();
  const ovisk_utils::MatrixView xy = *m;
  if (xy.ncol() != 2)
    return err(HostError(ovisk_utils::InputError::invalid_size(xy.ncol(), 2)));
  const std::size_t rows = xy.nrow();
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < rows; ++i) {
      if (!std::isfinite(xy.at(i, c)))
        return err(HostError::message(Condition::NotFinite,
                                      "polygon coordinates must be finite: row " +
                                          std::to_string(i + 1) + ", column " +
                                          std::to_string(c + 1) + " is " +
                                          ovisk_utils::format_f64(xy.at(i, c)))
                       .about_argument("r_coords")
                       .about_unit(i + 1));
    }
  }
  auto ends = counts_from_r(ring_ends);
  if (!ends.ok()) return ends.take_error();
  auto features = counts_from_r(ring_features);
  if (!features.ok()) return features.take_error();
  if (features->size() != ends->size())
    return err(HostError(ovisk_utils::InputError::invalid_size(features->size(), ends->size())));
  std::size_t previous = 0;
  for (std::size_t e : *ends) {
    if (e < previous || e > rows)
      return err(HostError(ovisk_utils::InputError::invalid_range_usize(e, previous, rows)));
    previous = e;
  }
  for (std::size_t f : *features) {
    if (f == 0)
      return err(HostError(ovisk_utils::InputError::invalid_value_usize(f, 0)));
  }
  // The lattice: x and y of its origin, spacing along and across rows, and
  // 1 for a hexagonal lattice (0 for a square one).
  if (lattice.size() != 5)
    return err(HostError(ovisk_utils::InputError::invalid_size(lattice.size(), 5)));
  for (std::size_t k = 0; k < 4; ++k) {
    if (!std::isfinite(lattice[k]))
      return err(HostError(ovisk_utils::InputError::invalid_value_f64(lattice[k], lattice[k])));
  }
  for (std::size_t k = 2; k < 4; ++k) {
    if (!(lattice[k] > 0.0))
      return err(HostError(ovisk_utils::InputError::invalid_value_f64(lattice[k], 0.0)));
  }
  if (!(lattice[4] == 0.0 || lattice[4] == 1.0))
    return err(HostError(ovisk_utils::InputError::invalid_range_f64(lattice[4], 0.0, 1.0)));
  // At most 2^40 points: more would not fit any machine's memory as a frame.
  if (!(max_points >= 0.0 && max_points <= 1099511627776.0))
    return err(HostError(ovisk_utils::InputError::invalid_range_f64(max_points, 0.0,
                                                                    1099511627776.0)));

  const auto data = xy.data();
  ovisk_utils::PolygonRings polygons{data.subspan(0, rows), data.subspan(rows, rows), *ends,
                                     *features};
  ovisk_utils::Lattice grid{lattice[0], lattice[1], lattice[2], lattice[3], lattice[4] == 1.0};
  auto found = ovisk_utils::polygon_grid(polygons, grid, static_cast<std::size_t>(max_points));
  if (!found.ok()) return err(HostError(found.error()));
  // Columns x, y, feature, and 1 for a point within rounding of an edge.
  const std::size_t n = found->x.size();
  std::vector<double> out(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = found->x[i];
    out[n + i] = found->y[i];
    out[2 * n + i] = static_cast<double>(found->feature[i]);
    out[3 * n + i] = found->near[i];
  }
  return return_real_matrix(out, n, 4);
}

}  // namespace marlune
