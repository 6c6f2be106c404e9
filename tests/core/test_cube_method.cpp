#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ovisk_pikset/cube_method.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "scripted_random.h"

using ovisk_pikset::Container;
using ovisk_pikset::CubeMethod;
using ovisk_pikset::CubeVariantLocal;
using ovisk_pikset::CubeVariantPlain;
using ovisk_pikset::SampleOptions;
using ovisk_utils::Matrix;
using ovisk_utils::Panic;
using ovisk_utils::RandomSource;
using testing_support::Script;
using testing_support::ScriptedRandom;
using testing_support::StreamRandom;
using testing_support::uniforms_for_integer;

namespace {

using Sample = std::vector<std::size_t>;

// Probabilities with balancing data (and optionally spreading data), kept
// alive together for the options.
struct BalancedPopulation {
  std::vector<double> prob;
  Matrix balancing;
  Matrix spreading;

  // `bal` and `coords` column by column, one row per unit.
  BalancedPopulation(std::vector<double> p, std::vector<double> bal,
                     std::vector<double> coords = {})
      : prob(std::move(p)),
        balancing(std::move(bal), prob.size()),
        spreading(coords.empty() ? std::vector<double>(prob.size(), 0.0) : std::move(coords),
                  prob.size()) {}

  SampleOptions options(bool spread = false, std::size_t bucket_size = 2) const {
    SampleOptions o;
    o.probabilities = prob;
    o.balancing = balancing;
    if (spread) {
      o.spreading = spreading;
      o.bucket_size = bucket_size;
      o.split_method = ovisk_utils::midpoint_slide;
    }
    return o;
  }
};

CubeMethod plain(RandomSource& random, const SampleOptions& options) {
  auto c = ovisk_utils::expect(Container::new_(random, options), "container");
  return ovisk_utils::expect(CubeMethod::new_plain(std::move(c), options), "cube method");
}

CubeMethod local(RandomSource& random, const SampleOptions& options) {
  auto c = ovisk_utils::expect(Container::new_(random, options), "container");
  return ovisk_utils::expect(CubeMethod::new_local(std::move(c), options), "cube method");
}

// The local rule the drivers give a local cube method.
CubeVariantLocal local_rule(const CubeMethod& cube, const SampleOptions& options) {
  return CubeVariantLocal(cube.container.tree()->data(), options.balancing->ncol());
}

template <class Run>
std::string panic_text(Run run) {
  try {
    run();
  } catch (const Panic& p) {
    return p.message();
  }
  return "";
}

Sample ok(const ovisk_utils::Result<Sample, ovisk_pikset::SamplingError>& r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  return r.value();
}

std::string error_text(const ovisk_utils::Result<Sample, ovisk_pikset::SamplingError>& r) {
  return r.ok() ? "" : r.error().to_string();
}

// m u for m with r rows and r + 1 columns.
std::vector<double> times(const Matrix& m, const std::vector<double>& u) {
  std::vector<double> out(m.nrow(), 0.0);
  for (std::size_t i = 0; i < m.nrow(); ++i)
    for (std::size_t j = 0; j < m.ncol(); ++j) out[i] += m.get(i, j) * u[j];
  return out;
}

}  // namespace

// ---- the null-space vector -------------------------------------------------

TEST(NullSpace, WorkedVectors) {
  struct Case {
    const char* what;
    std::size_t rows;
    std::vector<double> by_column;
    std::vector<double> u;
  };
  const Case cases[] = {
      // Reduces to [1 0 2; 0 1 2]: u = (-2, -2, 1), ending with +1.
      {"identity", 2, {2, 0, 0, 4, 4, 8}, {-2, -2, 1}},
      // Reduces to [1 2 3; 0 0 0]: u starts (1, 1, -1); u0 = 0 - 1*2 + 1*3.
      {"dependent", 2, {1, 2, 2, 4, 3, 6}, {1, 1, -1}},
      // Reduces to [1 1 0 0; 0 0 1 2; 0 0 0 0]: u starts (1, 1, -1, 1);
      // u0 = -u1 = -1 and u2 = -2 u3 = -2; free entries keep their signs.
      {"free columns", 3, {1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 2}, {-1, 1, -2, 1}},
      // A zero first column has no pivot: u0 stays a free 1 and the pivot
      // entries (columns 1 and 2) are solved to 0.
      {"zero first column", 2, {0, 0, 1, 3, 2, 4}, {1, 0, 0}},
      {"one row", 1, {3, 6}, {-2, 1}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Matrix original(t.by_column, t.rows);
    Matrix m = original;
    const std::vector<double> u = ovisk_pikset::find_vector_in_null_space(m);
    EXPECT_EQ(u, t.u);
    for (double v : times(original, u)) EXPECT_EQ(v, 0.0);
  }
}

TEST(NullSpace, ShapeInvariants) {
  Matrix square = Matrix::zeros(2, 2);
  EXPECT_EQ(panic_text([&] { ovisk_pikset::find_vector_in_null_space(square); }),
            "assertion failed: nrow == ncol - 1");
}

// ---- one step ----------------------------------------------------------------

TEST(CubeStep, StepLengthsAndTheChoiceBetweenThem) {
  // Balancing on the probabilities: the candidate data is [1 1], u = (-1, 1).
  // For (0.3, 0.5): lambda1 = min(0.3, 0.5) = 0.3, lambda2 = min(0.7, 0.5) =
  // 0.5, s = U * 0.8; s < 0.5 moves +0.3 u, otherwise -0.5 u.
  struct Case {
    double u;
    double after0, after1;
    Sample sample;
  };
  const Case cases[] = {
      {0.6, 0.0, 0.8, {}},        // s = 0.48 < 0.5
      {0.625, 0.8, 0.0, {}},      // s = 0.5 is not below lambda2
      {0.9, 0.8, 0.0, {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.u);
    const BalancedPopulation pop({0.3, 0.5}, {0.3, 0.5});
    ScriptedRandom random({t.u});
    const SampleOptions options = pop.options();
    CubeMethod cube = plain(random, options);
    cube.candidates = {0, 1};
    cube.set_candidate_data();
    EXPECT_EQ(cube.candidate_data.get(0, 0), 1.0);
    EXPECT_EQ(cube.candidate_data.get(0, 1), 1.0);
    cube.update_probabilities();
    EXPECT_NEAR(cube.container.probability(0), t.after0, 1e-15);
    EXPECT_NEAR(cube.container.probability(1), t.after1, 1e-15);
    EXPECT_EQ(cube.container.sample(), t.sample);
    EXPECT_EQ(cube.container.indices().len(), 1u);
    EXPECT_EQ(random.used(), 1u);
  }
}

TEST(CubeStep, ZeroFirstColumnMovesTheFirstCandidateAlone) {
  // The first candidate's balancing values are all 0 (a domain it is not
  // in): u = (1, 0, 0), so only it moves, to 0 or 1, and the others keep
  // their probabilities and the balance.
  for (double u : {0.2, 0.8}) {
    SCOPED_TRACE(u);
    const BalancedPopulation pop({0.4, 0.5, 0.5}, {0, 1, 3, 0, 2, 4});
    ScriptedRandom random({u});
    const SampleOptions options = pop.options();
    CubeMethod cube = plain(random, options);
    cube.candidates = {0, 1, 2};
    cube.set_candidate_data();
    cube.update_probabilities();
    // lambda1 = 0.6 (up to 1), lambda2 = 0.4 (down to 0); s = u.
    EXPECT_EQ(cube.container.probability(0), u < 0.4 ? 1.0 : 0.0);
    EXPECT_EQ(cube.container.probability(1), 0.5);
    EXPECT_EQ(cube.container.probability(2), 0.5);
    EXPECT_EQ(cube.container.sample(), u < 0.4 ? Sample{0} : Sample{});
  }
}

TEST(CubeStep, AStepLengthThatUnderflowsDecidesItsCandidate) {
  // Regression: with eps = 0 a probability of 5e-324 (the smallest
  // double) divided by u = -3 underflows to 0, so lambda1 = 0 < lambda2 =
  // 1/3, every uniform chose the move of length 0 and the flight repeated
  // it forever. The candidate is put at 0 instead; then the landing decides
  // the other unit with one uniform.
  const double tiny = 4.9406564584124654e-324;
  const BalancedPopulation pop({tiny, 0.5}, {tiny, 1.5});
  for (double last : {0.3, 0.7}) {
    SCOPED_TRACE(last);
    SampleOptions o = pop.options();
    o.eps = 0.0;
    ScriptedRandom random({0.5, last});
    EXPECT_EQ(ok(ovisk_pikset::cube(random, o)), last < 0.5 ? Sample{1} : Sample{});
    EXPECT_EQ(random.used(), 2u);
  }
}

// ---- flight and landing ------------------------------------------------------

TEST(CubeMethod, PlainFlightTakesTheFirstUnitsInListOrder) {
  // Units 0..3 at 0.5, balancing on the probabilities (q = 1). Step 1:
  // candidates (0, 1), U = 0.1 moves +0.5 u: unit 0 to 0, unit 1 to 1. The
  // list becomes (3, 2) by swap-removal; step 2: candidates (3, 2), U = 0.9
  // moves -0.5 u: unit 3 to 1, unit 2 to 0. No draw is left for the landing.
  const BalancedPopulation pop({0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5});
  ScriptedRandom random({0.1, 0.9});
  EXPECT_EQ(ok(ovisk_pikset::cube(random, pop.options())), (Sample{1, 3}));
  EXPECT_EQ(random.used(), 2u);
}

TEST(CubeMethod, UnitsDecidedFromTheStartAndTheLastUnit) {
  struct Case {
    std::vector<double> prob;
    std::vector<double> uniforms;
    Sample sample;
    std::size_t used;
  };
  const Case cases[] = {
      {{1, 0, 1, 0}, {}, {0, 2}, 0},        // nothing undecided: no draw
      {{1, 0.4, 0}, {0.3}, {0, 1}, 1},      // one undecided unit: one draw
      {{1, 0.4, 0}, {0.5}, {0}, 1},
  };
  for (const Case& t : cases) {
    std::vector<double> bal(t.prob.size(), 1.0);
    const BalancedPopulation pop(t.prob, bal);
    ScriptedRandom random(t.uniforms);
    EXPECT_EQ(ok(ovisk_pikset::cube(random, pop.options())), t.sample);
    EXPECT_EQ(random.used(), t.used);
  }
}

TEST(CubeMethod, LandingGivesUpTheLastColumnsFirst) {
  // Two undecided units and q = 2: no flight step. The landing's single step
  // uses column 0 (the probabilities: adjusted ones) and drops column 1,
  // which would have given u = (-1.5, 1) and other probabilities.
  const BalancedPopulation pop({0.5, 0.5}, {0.5, 0.5, 1, 1.5});
  ScriptedRandom random({0.2});
  const SampleOptions options = pop.options();
  CubeMethod cube = plain(random, options);
  CubeVariantPlain rule;
  cube.run_flight(rule);
  EXPECT_EQ(random.used(), 0u);
  cube.run_landing();
  EXPECT_EQ(cube.candidate_data.nrow(), 1u);
  EXPECT_EQ(cube.candidate_data.ncol(), 2u);
  EXPECT_EQ(cube.candidate_data.get(0, 0), 1.0);
  EXPECT_EQ(cube.candidate_data.get(0, 1), 1.0);  // [1 1] is reduced already: u = (-1, 1)
  EXPECT_EQ(cube.container.probability(0), 0.0);
  EXPECT_EQ(cube.container.probability(1), 1.0);
  EXPECT_EQ(cube.container.sample(), Sample{1});
  EXPECT_EQ(random.used(), 1u);
}

TEST(CubeMethod, LandingBeforeTheFlightHasEndedIsAnInvariantFailure) {
  const BalancedPopulation pop({0.5, 0.5, 0.5}, {1, 1, 1});
  ScriptedRandom random({});
  const SampleOptions options = pop.options();
  CubeMethod cube = plain(random, options);
  EXPECT_EQ(panic_text([&] { cube.run_landing(); }),
            "landing phase committed early: 3 units remaining, with 1 cols");
}

TEST(CubeMethod, InputErrorsComeBeforeAnyDraw) {
  const BalancedPopulation pop({0.5, 0.5, 0.5}, {1, 1, 1});
  const std::vector<double> none;
  const Matrix no_columns(std::vector<double>{}, 3);
  const Matrix two_rows(std::vector<double>{1, 1}, 2);
  const Matrix two_rows_no_columns(std::vector<double>{}, 2);
  struct Case {
    const char* what;
    const Matrix* balancing;
    bool spread;
    std::string text;
  };
  const Case cases[] = {
      {"no columns", &no_columns, false, "invalid value: 0 cannot be 0"},
      {"no columns, local", &no_columns, true, "invalid value: 0 cannot be 0"},
      {"rows", &two_rows, false, "invalid size: 2 must be 3"},
      {"rows, local", &two_rows, true, "invalid size: 2 must be 3"},
      // Both wrong: the row count is reported first in either form.
      {"rows, no columns", &two_rows_no_columns, false, "invalid size: 2 must be 3"},
      {"rows, no columns, local", &two_rows_no_columns, true, "invalid size: 2 must be 3"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    SampleOptions o = pop.options(t.spread);
    o.balancing = *t.balancing;
    ScriptedRandom random({});
    auto r = t.spread ? ovisk_pikset::local_cube(random, o) : ovisk_pikset::cube(random, o);
    EXPECT_EQ(error_text(r), t.text);
    EXPECT_EQ(random.used(), 0u);
  }
}

// ---- local flight ----------------------------------------------------------

TEST(LocalCube, TiesAtTheBoundaryAreDrawnFromThePool) {
  // Units on a line at 0, 1, -1, 5, all at 0.5, balancing on the
  // probabilities (q = 1). Unit 0 is drawn; units 1 and 2 tie at distance 1,
  // so the pool holds both and one place is filled by selection sampling:
  // both pool draws are made whichever is chosen. After the step two units
  // are left: one step over the whole list, without draw or search.
  std::vector<std::size_t> partners;
  for (std::size_t first : {0, 1}) {
    SCOPED_TRACE(first);
    const BalancedPopulation pop({0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 1, -1, 5});
    // first = 0: D = 0 < 1 chooses pool entry 0; first = 1 skips it and
    // D = 0 < 1 then chooses entry 1. The last step (U = 0.9) moves -0.5 u
    // over the list (3, other tied unit): unit 3 to 1, the other to 0.
    const auto script = Script().integer(0).integer(first).integer(0).uniform(0.1).uniform(0.9);
    ScriptedRandom random(script.values());
    const SampleOptions options = pop.options(true, 1);
    CubeMethod cube = local(random, options);
    CubeVariantLocal rule = local_rule(cube, options);
    cube.run_flight(rule);
    EXPECT_EQ(random.used(), 8u);
    EXPECT_EQ(cube.container.probability(0), 0.0);  // U = 0.1: +0.5 u, u = (-1, 1)
    const std::size_t partner = cube.container.probability(1) == 1.0 ? 1 : 2;
    EXPECT_EQ(cube.container.probability(partner), 1.0);
    partners.push_back(partner);
  }
  EXPECT_NE(partners[0], partners[1]);
}

TEST(LocalCube, LargerNeighbourCountStillMakesThePoolDraws) {
  // With k = q + 1 (as the stratified forms set it) unit 0 at 0 finds unit
  // 1 (distance 1) and unit 2 (distance 4): the walk fills the one place
  // before the boundary, and the pool (unit 2) still takes its draw.
  const BalancedPopulation pop({0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 1, 2, 10});
  const auto script = Script().integer(0).integer(0).uniform(0.1).uniform(0.1);
  ScriptedRandom random(script.values());
  // The container keeps a pointer to its options, which the reset reads.
  const SampleOptions options = pop.options(true, 1);
  CubeMethod cube = local(random, options);
  CubeVariantLocal rule = local_rule(cube, options);
  const std::vector<std::size_t> all = {0, 1, 2, 3};
  cube.reset_to_units(all, rule, 2);
  cube.run_flight(rule);
  EXPECT_EQ(random.used(), 6u);
  EXPECT_EQ(cube.container.probability(0), 0.0);
  EXPECT_EQ(cube.container.probability(1), 1.0);
}

TEST(LocalCube, ExactlyQPlusOneUnitsTakeOneStepWithoutSearch) {
  const BalancedPopulation pop({0.5, 0.5}, {0.5, 0.5}, {0, 1});
  ScriptedRandom random({0.9});
  EXPECT_EQ(ok(ovisk_pikset::local_cube(random, pop.options(true))), Sample{0});
  EXPECT_EQ(random.used(), 1u);
}

// ---- stratified --------------------------------------------------------------

TEST(StratifiedCube, SeedWordsHighFirst) {
  ScriptedRandom random({0.5, uniforms_for_integer(7)[1], uniforms_for_integer(3)[1], 0.5});
  EXPECT_EQ(ovisk_pikset::draw_stratum_seed(random), 7u);
  EXPECT_EQ(ovisk_pikset::draw_stratum_seed(random), std::uint64_t{3} << 32);
}

TEST(StratifiedCube, StrataAreVisitedInCodeOrderRotatedByTheSeed) {
  // Codes 5 (units 0, 1) and 2 (units 2, 3), q = 0, all at 0.5: each stratum
  // is decided by one flight step over its two units, u = (-1, 1). Seed 0
  // visits code 2 first, seed 1 code 5. U = 0.1 selects the second unit of
  // the stratum visited first, U = 0.9 the first unit of the other one.
  const std::vector<std::int64_t> codes = {5, 5, 2, 2};
  const BalancedPopulation pop({0.5, 0.5, 0.5, 0.5}, std::vector<double>{});
  struct Case {
    std::size_t seed;
    Sample sample;
  };
  for (const Case& t : {Case{0, {0, 3}}, Case{1, {1, 2}}, Case{3, {1, 2}}}) {
    SCOPED_TRACE(t.seed);
    const auto script = Script().integer(t.seed).uniform(0.1).uniform(0.9);
    for (bool spread : {false, true}) {
      ScriptedRandom random(script.values());
      auto r = spread ? ovisk_pikset::local_cube_stratified(random, pop.options(true), codes)
                      : ovisk_pikset::cube_stratified(random, pop.options(), codes);
      EXPECT_EQ(ok(r), t.sample);
      // Everything is decided in the per-stratum flights: no more draws.
      EXPECT_EQ(random.used(), 4u);
    }
  }
}

TEST(StratifiedCube, JointFlightAndLandingWorkedSteps) {
  // Strata with codes 1 (units 0, 1) and 2 (units 2, 3), all at 0.5, one
  // balancing variable with adjusted values v = (1, 2, 1, 3). Two units per
  // stratum: the stratum flights take no step. The joint flight has columns
  // v, the constant and the indicator of the second visited stratum, and one
  // step over all four units in visiting order.
  //  - code 1 first: rows [1 2 1 3; 1 1 1 1; 0 0 1 1] reduce to
  //    [1 0 0 -2; 0 1 0 2; 0 0 1 1], u = (2, -2, -1, 1), lambda1 = lambda2 =
  //    0.25; U = 0.1 moves +0.25 u: unit 0 to 1, unit 1 to 0, units 2 and 3
  //    to 0.25 and 0.75. The landing in stratum 2 over the list (3, 2) keeps
  //    only the constant: u = (-1, 1), lambda1 = 0.75, lambda2 = 0.25, and
  //    U = 0.5 moves -0.25 u: unit 3 to 1.
  //  - code 2 first: candidates (2, 3, 0, 1), rows [1 3 1 2; 1 1 1 1;
  //    0 0 1 1], u = (0.5, -0.5, -1, 1), lambda1 = lambda2 = 0.5; U = 0.1:
  //    unit 0 to 0, unit 1 to 1, units 2 and 3 to 0.75 and 0.25; the landing
  //    over (2, 3) with U = 0.5 moves -0.25 u: unit 2 to 1.
  const BalancedPopulation pop({0.5, 0.5, 0.5, 0.5}, {0.5, 1, 0.5, 1.5}, {0, 1, 2, 3});
  const std::vector<std::int64_t> codes = {1, 1, 2, 2};
  for (std::size_t seed : {0, 1}) {
    SCOPED_TRACE(seed);
    const auto script = Script().integer(seed).uniform(0.1).uniform(0.5);
    for (bool spread : {false, true}) {
      ScriptedRandom random(script.values());
      auto r = spread ? ovisk_pikset::local_cube_stratified(random, pop.options(true), codes)
                      : ovisk_pikset::cube_stratified(random, pop.options(), codes);
      EXPECT_EQ(ok(r), seed == 0 ? (Sample{0, 3}) : (Sample{1, 2}));
      EXPECT_EQ(random.used(), 4u);
    }
  }
}

TEST(StratifiedCube, StrataCodesOfTheWrongLengthAfterTheSeed) {
  const BalancedPopulation pop({0.5, 0.5, 0.5}, {1, 2, 3});
  const std::vector<std::int64_t> codes = {1, 2};
  ScriptedRandom random({0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(error_text(ovisk_pikset::cube_stratified(random, pop.options(), codes)),
            "invalid size: 2 must be 3");
  EXPECT_EQ(random.used(), 2u);
  ScriptedRandom random2({0.5, 0.5, 0.5, 0.5});
  EXPECT_EQ(error_text(ovisk_pikset::local_cube_stratified(random2, pop.options(true), codes)),
            "invalid size: 2 must be 3");
  EXPECT_EQ(random2.used(), 2u);
}

// ---- properties ------------------------------------------------------------

namespace {

// N units with unequal probabilities summing to an integer, balancing on the
// probabilities and two more variables, spreading data in the unit square.
struct Property {
  std::size_t n = 60;
  std::vector<double> prob, bal, coords;
  std::vector<std::int64_t> strata;

  Property() {
    StreamRandom r(99);
    for (std::size_t i = 0; i < n; ++i) prob.push_back(0.1 + 0.3 * (i % 4 == 0) + 0.1 * (i % 3));
    // Strata of 12 units whose totals are integers: scale each stratum.
    for (std::size_t h = 0; h < 5; ++h) {
      double s = 0;
      for (std::size_t i = 12 * h; i < 12 * h + 12; ++i) s += prob[i];
      const double target = std::max(1.0, std::round(s));
      for (std::size_t i = 12 * h; i < 12 * h + 12; ++i) prob[i] *= target / s;
    }
    bal = prob;
    for (std::size_t i = 0; i < n; ++i) bal.push_back(1.0 + r.uniform() * 10);
    for (std::size_t i = 0; i < n; ++i) bal.push_back(i % 2 == 0 ? 0.0 : 1.0 + r.uniform());
    for (std::size_t i = 0; i < 2 * n; ++i) coords.push_back(r.uniform());
    for (std::size_t i = 0; i < n; ++i) strata.push_back(static_cast<std::int64_t>(i / 12) * 3 - 4);
  }
};

}  // namespace

TEST(CubeDesigns, FixedSizesBalanceAndFrequencies) {
  const Property p;
  const BalancedPopulation pop(p.prob, p.bal, p.coords);
  double total_size = 0;
  for (double x : p.prob) total_size += x;
  const std::size_t size = static_cast<std::size_t>(std::lround(total_size));
  std::vector<double> totals(3, 0.0);
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < p.n; ++i) totals[j] += p.bal[i + j * p.n];

  // Two units' weighted values of the second column, relative to its total.
  double landing_bound = 0;
  for (std::size_t i = 0; i < p.n; ++i)
    landing_bound = std::max(landing_bound, 2 * p.bal[i + p.n] / p.prob[i] / totals[1]);
  const char* names[] = {"cube", "local cube", "stratified", "local stratified"};
  for (int design = 0; design < 4; ++design) {
    SCOPED_TRACE(names[design]);
    StreamRandom random(7 + design);
    const int reps = 2000;
    std::vector<double> freq(p.n, 0.0);
    double worst = 0;
    double mean_dev = 0;
    for (int r = 0; r < reps; ++r) {
      const bool spread = design % 2 == 1;
      const SampleOptions o = pop.options(spread, 3);
      Sample s;
      if (design == 0) s = ok(ovisk_pikset::cube(random, o));
      if (design == 1) s = ok(ovisk_pikset::local_cube(random, o));
      if (design == 2) s = ok(ovisk_pikset::cube_stratified(random, o, p.strata));
      if (design == 3) s = ok(ovisk_pikset::local_cube_stratified(random, o, p.strata));
      ASSERT_EQ(s.size(), size) << "rep " << r;
      ASSERT_TRUE(std::is_sorted(s.begin(), s.end()));
      std::vector<std::size_t> per_stratum(5, 0);
      for (std::size_t id : s) {
        freq[id] += 1.0 / reps;
        ++per_stratum[id / 12];
      }
      if (design >= 2) {
        for (std::size_t h = 0; h < 5; ++h) {
          double t = 0;
          for (std::size_t i = 12 * h; i < 12 * h + 12; ++i) t += p.prob[i];
          ASSERT_EQ(per_stratum[h], static_cast<std::size_t>(std::lround(t)));
        }
      }
      // The Horvitz-Thompson estimate of the second column against its total.
      double est = 0;
      for (std::size_t id : s) est += p.bal[id + p.n] / p.prob[id];
      worst = std::max(worst, std::abs(est - totals[1]) / totals[1]);
      mean_dev += std::abs(est - totals[1]) / totals[1];
    }
    // The flight keeps the balance; a landing moves the last two units of
    // the plain and local forms off it (the stratified forms land in every
    // stratum). Poisson sampling would miss by about 0.16 on average here.
    if (design < 2) {
      EXPECT_LE(worst, landing_bound);
    }
    EXPECT_LT(mean_dev / reps, 0.1);
    for (std::size_t i = 0; i < p.n; ++i) {
      const double sd = std::sqrt(p.prob[i] * (1 - p.prob[i]) / reps);
      EXPECT_NEAR(freq[i], p.prob[i], 4.5 * sd + 1e-12) << "unit " << i;
    }
  }
}

TEST(CubeDesigns, DomainIndicatorZeroForTheFirstUnitIsBalanced) {
  // Regression: a balancing column that is 0 for the first candidate used
  // to end the call as an internal invariant failure.
  // Units 1 and 3 form a domain (total probability 1); unit 0 is outside it
  // and comes first in the first step.
  const std::vector<double> prob = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  const BalancedPopulation pop(prob, {0, 1, 0, 1, 0, 0});
  std::vector<double> freq(6, 0.0);
  for (unsigned long long seed = 1; seed <= 400; ++seed) {
    StreamRandom random(seed);
    const Sample s = ok(ovisk_pikset::cube(random, pop.options()));
    const auto in_domain =
        std::count_if(s.begin(), s.end(), [](std::size_t i) { return i == 1 || i == 3; });
    EXPECT_EQ(in_domain, 1);
    for (std::size_t id : s) freq[id] += 1.0 / 400;
  }
  for (double f : freq) EXPECT_NEAR(f, 0.5, 4.5 * std::sqrt(0.25 / 400));
}

TEST(CubeDesigns, StratumSizesHoldWhenTheJointFlightsRowsAreDependent) {
  // Regression: in the joint flight the constant row equals the sum of the
  // indicator rows whenever no candidate belongs to the first visited
  // stratum; rounding noise then posed as a pivot of the exact reduction,
  // and the step broke stratum sizes in about 1 sample of 200.
  const Property p;
  std::vector<double> bal = p.bal;
  for (std::size_t i = 0; i < p.n; ++i) bal[i] = 1.0 + static_cast<double>(i % 5);
  const BalancedPopulation pop(p.prob, bal, p.coords);
  for (bool spread : {false, true}) {
    StreamRandom random(9);
    for (int r = 0; r < 2000; ++r) {
      const SampleOptions o = pop.options(spread, 3);
      const Sample s = ok(spread ? ovisk_pikset::local_cube_stratified(random, o, p.strata)
                                 : ovisk_pikset::cube_stratified(random, o, p.strata));
      std::vector<std::size_t> per_stratum(5, 0);
      for (std::size_t id : s) ++per_stratum[id / 12];
      ASSERT_EQ(per_stratum, std::vector<std::size_t>(5, 3)) << "rep " << r;
    }
  }
}

TEST(NullSpace, CarefulVectorOnlyWhenTheExactOneFails) {
  // Rows: a constant row equal to the sum of the three indicator rows under
  // it, plus data rows. The exact reduction's vector misses the null space
  // here; the step's vector must not.
  const double rows[8][9] = {
      {27.5, 18.33, 22, 5.5, 1.833, 44, 27.5, 3.667, 55},
      {14.66, 35.21, 29.96, 9.889, 16.98, 46.88, 53.22, 12.27, 71.74},
      {6.788, 7.208, 9.484, 0, 0, 0, 0, 4.83, 17.24},
      {1, 1, 1, 1, 1, 1, 1, 1, 1},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 1, 1},
      {1, 0, 1, 0, 1, 1, 0, 0, 0},
      {0, 1, 0, 1, 0, 0, 1, 0, 0}};
  std::vector<double> by_column;
  for (int c = 0; c < 9; ++c)
    for (int r = 0; r < 8; ++r) by_column.push_back(rows[r][c]);
  const std::vector<double> prob(9, 0.5);
  Matrix bal(std::vector<double>(9 * 8, 1.0), 9);
  for (int c = 0; c < 8; ++c)
    for (int r = 0; r < 9; ++r) bal.set(r, c, rows[c][r] * 0.5);
  SampleOptions o;
  o.probabilities = prob;
  o.balancing = bal;
  Matrix exact(by_column, 8);
  const auto exact_u = ovisk_pikset::find_vector_in_null_space(exact);
  const Matrix original(by_column, 8);
  double worst_exact = 0;
  for (double v : times(original, exact_u)) worst_exact = std::max(worst_exact, std::abs(v));
  EXPECT_GT(worst_exact, 0.1);

  ScriptedRandom random({0.3});
  CubeMethod cube = plain(random, o);
  cube.candidates = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  cube.set_candidate_data();
  std::vector<double> before(9);
  for (std::size_t i = 0; i < 9; ++i) before[i] = cube.container.probability(i);
  cube.update_probabilities();
  // The move keeps every row's weighted total.
  for (int r = 0; r < 8; ++r) {
    double moved = 0;
    for (int c = 0; c < 9; ++c)
      moved += rows[r][c] * (cube.container.probability(c) - before[c]);
    EXPECT_NEAR(moved, 0.0, 1e-9) << "row " << r;
  }
}
