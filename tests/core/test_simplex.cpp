#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovisk_utils/simplex.h"
#include "scripted_random.h"

using ovisk_utils::Simplex;
using ovisk_utils::SimplexStatus;
using testing_support::StreamRandom;

namespace {

using Rows = std::vector<std::vector<double>>;

// min cost . x subject to a x = b, x >= 0.
struct Programme {
  Rows a;
  std::vector<double> b;
  std::vector<double> cost;
  std::size_t columns() const { return cost.size(); }
};

Simplex make(const Programme& p) {
  Simplex lp(p.b.size(), p.columns());
  for (std::size_t i = 0; i < p.b.size(); ++i) {
    for (std::size_t j = 0; j < p.columns(); ++j) lp.set_coefficient(i, j, p.a[i][j]);
    lp.set_rhs(i, p.b[i]);
  }
  return lp;
}

std::vector<double> solution(const Simplex& lp) {
  std::vector<double> x(lp.columns());
  lp.solution(x);
  return x;
}

std::vector<std::size_t> basis(const Simplex& lp) {
  return std::vector<std::size_t>(lp.basis().begin(), lp.basis().end());
}

const char* name(SimplexStatus s) {
  switch (s) {
    case SimplexStatus::Optimal:
      return "optimal";
    case SimplexStatus::Infeasible:
      return "infeasible";
    case SimplexStatus::Unbounded:
      return "unbounded";
    case SimplexStatus::IterationLimit:
      return "iteration limit";
  }
  return "?";
}

}  // namespace

// ---- worked programmes ----------------------------------------------------------

// Each optimum is worked out by hand in its comment; every pivot of these
// programmes divides by a power of two or leaves a row's values whole, so the
// solution is checked for equality.
TEST(Simplex, WorkedProgrammes) {
  struct Case {
    const char* what;
    Programme p;
    SimplexStatus status;
    std::vector<double> x;  // the optimum, when there is one
  };
  const std::vector<Case> cases = {
      // max x0 + x1 on x0 + 2 x1 <= 4, 2 x0 + x1 <= 5 (slacks x2, x3): of
      // the vertices (0, 0), (2.5, 0), (0, 2), (2, 1), (2, 1) is best at 3.
      {"two inequalities",
       {{{1, 2, 1, 0}, {2, 1, 0, 1}}, {4, 5}, {-1, -1, 0, 0}},
       SimplexStatus::Optimal,
       {2, 1, 0, 0}},
      // The same region, max x1: (0, 2) with the second slack at 3.
      {"the other vertex",
       {{{1, 2, 1, 0}, {2, 1, 0, 1}}, {4, 5}, {0, -1, 0, 0}},
       SimplexStatus::Optimal,
       {0, 2, 0, 3}},
      // A design on samples {}, {1}, {2}, {1, 2} with unit probabilities
      // 0.5 and 0.25 and costs 1, 0, 0, 2: with t the weight of {1, 2} the
      // others are 0.5 - t, 0.25 - t and 0.25 + t, at cost 0.25 + 3 t, least
      // at t = 0.
      {"a sampling design",
       {{{0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}}, {0.5, 0.25, 1}, {1, 0, 0, 2}},
       SimplexStatus::Optimal,
       {0.25, 0.5, 0.25, 0}},
      // A row with b < 0 is negated: x0 + x1 = 2, least x0 + 2 x1 at (2, 0).
      {"negative right-hand side",
       {{{-1, -1}}, {-2}, {1, 2}},
       SimplexStatus::Optimal,
       {2, 0}},
      // The second row repeats the first: its artificial stays in the basis
      // (nothing to drive it out with) and the optimum is (1, 0).
      {"redundant row",
       {{{1, 1}, {1, 1}}, {1, 1}, {-1, 1}},
       SimplexStatus::Optimal,
       {1, 0}},
      // Both x0 and x1 solve min -x0 - x1 on x0 + x1 = 1: phase one takes the
      // first of the tied columns, and phase two sees no improvement.
      {"tied optima keep the first column",
       {{{1, 1}}, {1}, {-1, -1}},
       SimplexStatus::Optimal,
       {1, 0}},
      {"phase two moves to the cheaper column",
       {{{1, 1}}, {1}, {0, -1}},
       SimplexStatus::Optimal,
       {0, 1}},
      // Without cost every feasible basis is optimal: phase one's.
      {"no cost",
       {{{1, 2}}, {4}, {0, 0}},
       SimplexStatus::Optimal,
       {0, 2}},
      // b = 0: the only feasible point is x = 0, every pivot degenerate.
      {"zero right-hand side",
       {{{1, -1}, {1, 1}}, {0, 0}, {-1, -1}},
       SimplexStatus::Optimal,
       {0, 0}},
      // No constraints: x = 0 unless a cost is negative.
      {"no rows, bounded", {{}, {}, {1, 0}}, SimplexStatus::Optimal, {0, 0}},
      {"no rows, unbounded", {{}, {}, {1, -1}}, SimplexStatus::Unbounded, {}},
      // x0 + x1 cannot be both 1 and 2.
      {"contradicting rows", {{{1, 1}, {1, 1}}, {1, 2}, {0, 0}}, SimplexStatus::Infeasible, {}},
      // x0 + x1 = -1 with x >= 0.
      {"negative sum", {{{1, 1}}, {-1}, {0, 0}}, SimplexStatus::Infeasible, {}},
      // x0 = 1 + x1 grows without bound, and so does -x0's fall.
      {"unbounded ray", {{{1, -1}}, {1}, {-1, 0}}, SimplexStatus::Unbounded, {}},
      // The same ray at no cost: optimal at the vertex (1, 0).
      {"ray without gain", {{{1, -1}}, {1}, {0, 1}}, SimplexStatus::Optimal, {1, 0}},
      // 2 x1 + x3 = -2^-25 and 2 x0 + x3 = 0 are infeasible, but by less
      // than 1e-7: phase one ends with the first artificial at 2^-25,
      // driven out by x1 (the entry of largest magnitude), which is then
      // basic at -2^-26. In phase two x3 enters; the negative level counts
      // as a ratio of 0, which ties with row 1's, so x0 (the smaller number)
      // leaves and the optimum is x = 0. Taken at its value, the ratio
      // would have been the least and x1 would have left (x0 = 2^-26).
      {"infeasible within the tolerance",
       {{{0, 2, 0, 1}, {2, 0, 0, 1}}, {-0x1p-25, 0}, {1, -2, 1, -1}},
       SimplexStatus::Optimal,
       {0, 0, 0, 0}},
      {"infeasible beyond the tolerance",
       {{{0, 2, 0, 1}, {2, 0, 0, 1}}, {-2e-7, 0}, {1, -2, 1, -1}},
       SimplexStatus::Infeasible,
       {}},
      // An entry at or below 1e-9 is no pivot: phase one takes x1, and x0,
      // improving in phase two, finds no row to leave (the optimum 1e10 is
      // out of the method's reach).
      {"an entry below the pivot tolerance",
       {{{1e-10, 1}}, {1}, {-1, 0}},
       SimplexStatus::Unbounded,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Simplex lp = make(c.p);
    const SimplexStatus status = lp.solve(c.p.cost);
    ASSERT_EQ(name(status), std::string(name(c.status)));
    if (status == SimplexStatus::Optimal) {
      EXPECT_EQ(solution(lp), c.x);
    }
  }
}

// Beale's programme, on which the simplex method can cycle from the slack
// basis. Columns x1 ... x7, the slacks x1, x2, x3:
//   min -3/4 x4 + 20 x5 - 1/2 x6 + 6 x7
//   x1 + 1/4 x4 - 8 x5 - x6 + 9 x7 = 0
//   x2 + 1/2 x4 - 12 x5 - 1/2 x6 + 3 x7 = 0
//   x3 + x6 = 1.
// The optimum -5/4 is at x4 = x6 = 1 with x1 = 3/4 (x2 = x3 = 0 there: a
// degenerate vertex).
TEST(Simplex, BealesDegenerateProgramme) {
  const Programme p{{{1, 0, 0, 0.25, -8, -1, 9}, {0, 1, 0, 0.5, -12, -0.5, 3}, {0, 0, 1, 0, 0, 1, 0}},
                    {0, 0, 1},
                    {0, 0, 0, -0.75, 20, -0.5, 6}};
  Simplex lp = make(p);
  ASSERT_EQ(lp.solve(p.cost), SimplexStatus::Optimal);
  EXPECT_EQ(solution(lp), (std::vector<double>{0.75, 0, 0, 1, 0, 1, 0}));
}

// ---- the pivot rules ----------------------------------------------------------------

// Columns x0 = (0, 3), x1 = (1, 1), b = (1, b1), no cost. Phase one enters
// x0 (reduced cost -3 against -2) in row 1, its only row. Then x1 enters
// (reduced cost -1), with ratio 1 in row 0 (basic: the artificial, number 2)
// and (b1 / 3) / (1 / 3) in row 1 (basic: x0, number 0).
// - b1 = 1: the ratios tie and the smaller basic number leaves: x0 goes, x1
//   takes row 1; phase one ends with the artificial of row 0 at level 0,
//   which x0 drives out: basis (x0, x1) after three pivots. A rule by row
//   order would give (x1, x0) after two.
// - b1 within 1e-15 of 1: still a tie.
// - b1 = 1 + 1e-14: row 0's ratio is the smaller and row 0 leaves.
TEST(Simplex, RatioTiesGoToTheSmallerBasicVariable) {
  struct Case {
    double b1;
    std::vector<std::size_t> basis;
    std::size_t pivots;
  };
  const double just_above = std::nextafter(std::nextafter(1.0, 2.0), 2.0);
  const std::vector<Case> cases = {
      {1.0, {0, 1}, 3},
      {just_above, {0, 1}, 3},
      {1.0 + 1e-14, {1, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b1);
    const Programme p{{{0, 1}, {3, 1}}, {1, c.b1}, {0, 0}};
    Simplex lp = make(p);
    ASSERT_EQ(lp.solve(p.cost), SimplexStatus::Optimal);
    EXPECT_EQ(basis(lp), c.basis);
    EXPECT_EQ(lp.pivots(), c.pivots);
    const std::vector<double> x = solution(lp);
    EXPECT_NEAR(x[0], 0.0, 1e-14);
    EXPECT_NEAR(x[1], 1.0, 1e-14);
  }
}

// Phase one with x0 + x1 + x2 = 1 takes x0 (all tied, the first); phase two
// with costs (0, -1, -2) enters x2, the least reduced cost, at once: two
// pivots. Taking the first improving column would pass through x1 (three).
TEST(Simplex, EnteringVariableHasTheLeastReducedCost) {
  const Programme p{{{1, 1, 1}}, {1}, {0, -1, -2}};
  Simplex lp = make(p);
  ASSERT_EQ(lp.solve(p.cost), SimplexStatus::Optimal);
  EXPECT_EQ(solution(lp), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(lp.pivots(), 2u);
}

// Programmes whose optimum is a degenerate vertex (more constraints tight
// than variables free), reached through pivots of step length 0.
TEST(Simplex, DegeneratePivotsReachTheOptimum) {
  struct Case {
    const char* what;
    Programme p;
    double objective;
  };
  const std::vector<Case> cases = {
      // max 2 x0 + x1 on x0 + x1 <= 1, x0 <= 1, x1 <= 1 (slacks x2, x3,
      // x4): the optimum (1, 0) has x0 + x1 <= 1, x0 <= 1 and x1 >= 0 tight.
      {"a vertex with three tight constraints",
       {{{1, 1, 1, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}}, {1, 1, 1}, {-2, -1, 0, 0, 0}},
       -2},
      // max x0 on x0 - x1 <= 0, x1 <= 2 (slacks x2, x3): the start x = 0
      // is degenerate (b = 0 in the first row); the optimum is x0 = x1 = 2.
      {"a degenerate start",
       {{{1, -1, 1, 0}, {0, 1, 0, 1}}, {0, 2}, {-1, 0, 0, 0}},
       -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Simplex lp = make(c.p);
    ASSERT_EQ(lp.solve(c.p.cost), SimplexStatus::Optimal);
    const std::vector<double> x = solution(lp);
    double value = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) value += c.p.cost[j] * x[j];
    EXPECT_EQ(value, c.objective);
  }
}

// ---- against the vertices ------------------------------------------------------------

namespace {

// x_B with a_B x_B = b by Gaussian elimination with partial pivoting over
// the columns `cols`; none when a_B is singular.
std::optional<std::vector<double>> solve_square(const Rows& a, const std::vector<double>& b,
                                                const std::vector<std::size_t>& cols) {
  const std::size_t m = cols.size();
  Rows e(m, std::vector<double>(m + 1));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < m; ++k) e[i][k] = a[i][cols[k]];
    e[i][m] = b[i];
  }
  for (std::size_t k = 0; k < m; ++k) {
    std::size_t r = k;
    for (std::size_t i = k + 1; i < m; ++i)
      if (std::abs(e[i][k]) > std::abs(e[r][k])) r = i;
    if (std::abs(e[r][k]) < 1e-9) return std::nullopt;
    std::swap(e[r], e[k]);
    for (std::size_t i = 0; i < m; ++i) {
      if (i == k) continue;
      const double f = e[i][k] / e[k][k];
      for (std::size_t j = k; j <= m; ++j) e[i][j] -= f * e[k][j];
    }
  }
  std::vector<double> x(m);
  for (std::size_t k = 0; k < m; ++k) x[k] = e[k][m] / e[k][k];
  return x;
}

// The least of cost . x over the vertices of {a x = b, x >= 0} (a of full
// row rank), by trying every choice of basic columns; none without one.
std::optional<double> least_over_vertices(const Rows& a, const std::vector<double>& b,
                                          const std::vector<double>& cost) {
  const std::size_t m = b.size();
  const std::size_t n = cost.size();
  std::optional<double> best;
  for (std::uint32_t set = 0; set < (1u << n); ++set) {
    if (static_cast<std::size_t>(std::popcount(set)) != m) continue;
    std::vector<std::size_t> cols;
    for (std::size_t j = 0; j < n; ++j)
      if ((set >> j) & 1U) cols.push_back(j);
    const auto x = solve_square(a, b, cols);
    if (!x) continue;
    bool feasible = true;
    double value = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      feasible = feasible && (*x)[k] >= -1e-9;
      value += cost[cols[k]] * (*x)[k];
    }
    if (feasible && (!best || value < *best)) best = value;
  }
  return best;
}

std::size_t rank(Rows a) {
  std::size_t r = 0;
  const std::size_t n = a.empty() ? 0 : a[0].size();
  for (std::size_t k = 0; k < n && r < a.size(); ++k) {
    std::size_t p = r;
    for (std::size_t i = r + 1; i < a.size(); ++i)
      if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
    if (std::abs(a[p][k]) < 1e-9) continue;
    std::swap(a[p], a[r]);
    for (std::size_t i = r + 1; i < a.size(); ++i) {
      const double f = a[i][k] / a[r][k];
      for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[r][j];
    }
    ++r;
  }
  return r;
}

}  // namespace

// Tiny programmes with small whole coefficients (so ties and degenerate
// vertices are common), some with a redundant row (the sum of the first
// two). The brute force: the programme is infeasible without a vertex;
// unbounded when some vertex of the rays {a d = 0, sum d = 1, d >= 0} costs
// less than 0; otherwise the optimum is the least vertex cost. The solver's
// point must satisfy the constraints and reach that cost.
TEST(Simplex, AgreesWithVertexEnumerationOnTinyProgrammes) {
  StreamRandom random(20270105);
  auto whole = [&](int lo, int hi) {
    return static_cast<double>(lo + static_cast<int>(random.uniform() * (hi - lo + 1)));
  };
  std::size_t seen[4] = {0, 0, 0, 0};
  std::size_t redundant = 0;
  for (int rep = 0; rep < 3000; ++rep) {
    const std::size_t m = 1 + static_cast<std::size_t>(random.uniform() * 3);
    const std::size_t n = m + static_cast<std::size_t>(random.uniform() * 4);
    Programme p{Rows(m, std::vector<double>(n)), std::vector<double>(m), std::vector<double>(n)};
    for (auto& row : p.a)
      for (double& v : row) v = random.uniform() < 0.3 ? 0.0 : whole(-3, 3);
    for (double& v : p.b) v = whole(-4, 4);
    for (double& v : p.cost) v = random.uniform() < 0.2 ? 0.0 : whole(-3, 3);
    if (rank(p.a) < m) continue;

    const std::optional<double> optimum = least_over_vertices(p.a, p.b, p.cost);
    Rows rays = p.a;
    rays.push_back(std::vector<double>(n, 1.0));
    std::vector<double> ray_b(m, 0.0);
    ray_b.push_back(1.0);
    const std::optional<double> steepest =
        rank(rays) == m + 1 ? least_over_vertices(rays, ray_b, p.cost) : std::nullopt;
    const SimplexStatus expected = !optimum                       ? SimplexStatus::Infeasible
                                   : steepest && *steepest < -1e-9 ? SimplexStatus::Unbounded
                                                                   : SimplexStatus::Optimal;

    Programme solved = p;
    if (m >= 2 && random.uniform() < 0.25) {
      std::vector<double> sum(n);
      for (std::size_t j = 0; j < n; ++j) sum[j] = p.a[0][j] + p.a[1][j];
      solved.a.push_back(sum);
      solved.b.push_back(p.b[0] + p.b[1]);
      ++redundant;
    }
    Simplex lp = make(solved);
    const SimplexStatus status = lp.solve(solved.cost);
    SCOPED_TRACE(rep);
    ASSERT_EQ(name(status), std::string(name(expected)));
    ++seen[static_cast<int>(status)];
    if (status != SimplexStatus::Optimal) continue;
    const std::vector<double> x = solution(lp);
    double value = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_GE(x[j], 0.0);
      value += p.cost[j] * x[j];
    }
    for (std::size_t i = 0; i < m; ++i) {
      double lhs = 0.0;
      for (std::size_t j = 0; j < n; ++j) lhs += p.a[i][j] * x[j];
      EXPECT_NEAR(lhs, p.b[i], 1e-9) << "row " << i;
    }
    EXPECT_NEAR(value, *optimum, 1e-9);
  }
  // The comparison covered every outcome but the iteration limit.
  EXPECT_GT(seen[static_cast<int>(SimplexStatus::Optimal)], 500u);
  EXPECT_GT(seen[static_cast<int>(SimplexStatus::Infeasible)], 800u);
  EXPECT_GT(seen[static_cast<int>(SimplexStatus::Unbounded)], 300u);
  EXPECT_GT(redundant, 250u);
}

// ---- misuse ---------------------------------------------------------------------------

TEST(Simplex, MisuseIsAnInvariantFailure) {
  Simplex lp(1, 2);
  EXPECT_THROW(lp.set_coefficient(1, 0, 1.0), ovisk_utils::Panic);
  EXPECT_THROW(lp.set_coefficient(0, 2, 1.0), ovisk_utils::Panic);
  EXPECT_THROW(lp.set_rhs(1, 1.0), ovisk_utils::Panic);
  EXPECT_THROW(static_cast<void>(lp.solve(std::vector<double>{1.0})), ovisk_utils::Panic);
  lp.set_coefficient(0, 0, 1.0);
  lp.set_rhs(0, 1.0);
  ASSERT_EQ(lp.solve(std::vector<double>{0.0, 0.0}), SimplexStatus::Optimal);
  EXPECT_THROW(static_cast<void>(lp.solve(std::vector<double>{0.0, 0.0})), ovisk_utils::Panic);
  EXPECT_THROW(lp.set_rhs(0, 2.0), ovisk_utils::Panic);
  std::vector<double> short_x(1);
  EXPECT_THROW(lp.solution(short_x), ovisk_utils::Panic);
}
