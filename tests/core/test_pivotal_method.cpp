#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "design_fixtures.h"
#include "reference/lpm1_full_queries.h"
#include "reference/lpm2_as_written.h"
#include "scripted_random.h"

using ovisk_pikset::Container;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::Matrix;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using testing_support::Design;
using testing_support::expect_inclusion_frequencies;
using testing_support::frequency_population;
using testing_support::LatticeRandom;
using testing_support::NamedDesign;
using testing_support::Population;
using testing_support::run_ok;
using testing_support::Sample;
using testing_support::Script;
using testing_support::ScriptedRandom;
using testing_support::StreamRandom;
using testing_support::uniforms_for_integer;

namespace {

const NamedDesign kLocal[] = {
    {"lpm_1", ovisk_pikset::lpm_1},
    {"lpm_1s", ovisk_pikset::lpm_1s},
    {"lpm_2", ovisk_pikset::lpm_2},
};
const NamedDesign kAll[] = {
    {"lpm_1", ovisk_pikset::lpm_1}, {"lpm_1s", ovisk_pikset::lpm_1s},
    {"lpm_2", ovisk_pikset::lpm_2}, {"rpm", ovisk_pikset::rpm},
    {"spm", ovisk_pikset::spm},
};

}  // namespace

TEST(PivotalStep, WorkedExamples) {
  struct Case {
    double p1, p2, u;
    double after1, after2;
    Sample sample;
    std::size_t undecided;
  };
  const Case cases[] = {
      // s = 1 is not above 1: 0.5 > 0.3 * 1, so the first falls to 0.
      {0.5, 0.5, 0.3, 0.0, 1.0, {1}, 0},
      // s = 1.3: 1 - 0.7 = 0.3 > 0.5 * 0.7 fails, so the second reaches 1.
      {0.6, 0.7, 0.5, 0.3, 1.0, {1}, 1},
      // s = 1.3: 0.3 > 0.1 * 0.7 holds, so the first reaches 1.
      {0.6, 0.7, 0.1, 1.0, 0.3, {0}, 1},
      // s = 0.5: 0.3 > 0.9 * 0.5 fails, so the first takes the whole sum.
      {0.2, 0.3, 0.9, 0.5, 0.0, {}, 1},
      // Ties go to the first unit. s = 1: 0.5 > 0.5 * 1 fails, so the first
      // takes the whole sum.
      {0.5, 0.5, 0.5, 1.0, 0.0, {0}, 0},
      // s = 1.5: 1 - 0.75 = 0.25 > 0.5 * 0.5 fails, so the second reaches 1.
      {0.75, 0.75, 0.5, 0.5, 1.0, {1}, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.p1 << ", " << t.p2 << ", u = " << t.u);
    const std::vector<double> prob = {t.p1, t.p2};
    SampleOptions options;
    options.probabilities = prob;
    ScriptedRandom random({t.u});
    Container c = ovisk_utils::expect(Container::new_(random, options), "container");
    ovisk_pikset::pivotal_step(c, 0, 1);
    EXPECT_DOUBLE_EQ(c.probability(0), t.after1);
    EXPECT_DOUBLE_EQ(c.probability(1), t.after2);
    EXPECT_EQ(c.sample(), t.sample);
    EXPECT_EQ(c.indices().len(), t.undecided);
    EXPECT_EQ(random.used(), 1u);
  }
}

TEST(PivotalMethods, UnitsAtZeroOrOneDrawNothing) {
  const Population pop({1, 0, 0, 1, 1}, {0, 1, 2, 3, 4});
  for (const auto& d : kAll) {
    SCOPED_TRACE(d.name);
    ScriptedRandom random({});
    EXPECT_EQ(run_ok(d.run, random, pop.options()), (Sample{0, 3, 4}));
    EXPECT_EQ(random.used(), 0u);
  }
}

TEST(PivotalMethods, SingleUndecidedUnitUsesOnlyTheLastUnitRule) {
  const Population pop({1, 0.4, 0}, {0, 1, 2});
  for (const auto& d : kAll) {
    for (const auto& [u, expected] : {std::pair{0.3, Sample{0, 1}}, std::pair{0.5, Sample{0}}}) {
      SCOPED_TRACE(testing::Message() << d.name << ", u = " << u);
      ScriptedRandom random({u});
      EXPECT_EQ(run_ok(d.run, random, pop.options()), expected);
      EXPECT_EQ(random.used(), 1u);
    }
  }
}

TEST(PivotalMethods, TwoUndecidedUnitsArePairedInListOrderWithoutADraw) {
  // Unit 1 is decided at construction, leaving the list (0, 2). The pair
  // (0, 2) with u = 0.3 gives the second unit 1; the reversed pair would
  // have selected unit 0.
  const Population pop({0.5, 0.0, 0.5}, {0, 1, 2});
  for (const auto& d : kAll) {
    SCOPED_TRACE(d.name);
    ScriptedRandom random({0.3});
    EXPECT_EQ(run_ok(d.run, random, pop.options()), (Sample{2}));
    EXPECT_EQ(random.used(), 1u);
  }
}

TEST(RandomPivotal, PairChoiceAndCollisionRule) {
  struct Case {
    const char* what;
    std::vector<double> uniforms;
    Sample sample;
  };
  const Case cases[] = {
      // id1 = unit 0, id2 = list[2] = unit 2; u = 0.3 gives unit 2 the 1.
      // Removing 0 and 2 leaves the list (3, 1); u = 0.3 selects unit 1.
      {"distinct", Script().integer(0).integer(2).uniform(0.3).uniform(0.3).values(), {1, 2}},
      // id1 = unit 1, and position 1 drawn again means id2 = the last entry,
      // unit 3; u = 0.3 selects unit 3. The list becomes (0, 2); u = 0.7
      // gives unit 0 the 1.
      {"collision", Script().integer(1).integer(1).uniform(0.3).uniform(0.7).values(), {0, 3}},
  };
  const std::vector<double> prob(4, 0.5);
  SampleOptions options;
  options.probabilities = prob;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ScriptedRandom random(t.uniforms);
    EXPECT_EQ(run_ok(ovisk_pikset::rpm, random, options), t.sample);
    EXPECT_EQ(random.used(), t.uniforms.size());
  }
}

// A stream in which about one uniform in three maps to the 32-bit word
// 0xFFFFFFFF, so that integer draws often meet the top word 2^64 - 1, which
// is always redrawn.
class RedrawingRandom : public RandomSource {
 public:
  explicit RedrawingRandom(unsigned long long seed) : stream_(seed) {}
  double uniform() override {
    ++used_;
    const double u = stream_.uniform();
    return u < 1.0 / 3.0 ? 0.5 - 0.5 / 2147483647.0 : u;
  }
  std::size_t used() const { return used_; }

 private:
  StreamRandom stream_;
  std::size_t used_ = 0;
};

// The compact loop of rpm() draws uniforms ahead of their contests and keeps
// its own list; it must select the same units with the same uniforms as the
// container-based reference: around the length at which it starts and stops
// drawing ahead, with pair sums landing exactly on 1 (two units decided in
// one contest; with halves in every contest), with many units already at 0 or 1 (the end of the list
// decided first moves ids away from their positions), with a tolerance that
// decides early, with integer draws that are redrawn, and from a source of
// 30 bits per uniform (three uniforms per integer draw, also redrawn).
TEST(RandomPivotal, CompactLoopMatchesTheReference) {
  enum class Kind { Tenth, Halves, Quarters, Spread, EndDecided, Mixed };
  auto make = [](Kind kind, std::size_t n, StreamRandom& g) {
    std::vector<double> p(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double u = g.uniform();
      switch (kind) {
        case Kind::Tenth: p[i] = 0.1; break;
        case Kind::Halves: p[i] = 0.5; break;
        case Kind::Quarters: p[i] = 0.25 * static_cast<double>(1 + static_cast<int>(u * 3.0)); break;
        case Kind::Spread: p[i] = u; break;
        case Kind::EndDecided: p[i] = 3 * i >= 2 * n ? (u < 0.5 ? 0.0 : 1.0) : 0.3; break;
        case Kind::Mixed: p[i] = u < 0.2 ? 0.0 : u < 0.3 ? 1.0 : u < 0.6 ? 0.5 : u; break;
      }
    }
    return p;
  };
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  for (std::size_t n : {97, 500, 4000}) sizes.push_back(n);
  for (Kind kind : {Kind::Tenth, Kind::Halves, Kind::Quarters, Kind::Spread, Kind::EndDecided, Kind::Mixed})
    for (std::size_t n : sizes)
      for (double eps : {1e-12, 0.0, 0.05})
        for (int source = 0; source < 3; ++source) {
          SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", N " << n
                                          << ", eps " << eps << ", source " << source);
          StreamRandom g(1000 * n + static_cast<unsigned long long>(kind));
          const std::vector<double> prob = make(kind, n, g);
          SampleOptions options;
          options.probabilities = prob;
          options.eps = eps;
          const unsigned long long seed = 77 + n;
          if (source == 0) {
            StreamRandom a(seed), b(seed);
            EXPECT_EQ(run_ok(ovisk_pikset::rpm, a, options),
                      run_ok(ovisk_pikset::rpm_reference, b, options));
            EXPECT_EQ(a.used(), b.used());
          } else if (source == 1) {
            RedrawingRandom a(seed), b(seed);
            EXPECT_EQ(run_ok(ovisk_pikset::rpm, a, options),
                      run_ok(ovisk_pikset::rpm_reference, b, options));
            EXPECT_EQ(a.used(), b.used());
          } else {
            LatticeRandom a(seed, 1.0 / 3.0), b(seed, 1.0 / 3.0);
            EXPECT_EQ(run_ok(ovisk_pikset::rpm, a, options),
                      run_ok(ovisk_pikset::rpm_reference, b, options));
            EXPECT_EQ(a.used(), b.used());
          }
        }
}

TEST(SequentialPivotal, HolderAndChallenger) {
  struct Case {
    const char* what;
    std::vector<double> prob;
    std::vector<double> uniforms;
    Sample sample;
  };
  const Case cases[] = {
      // Each pair of 0.5s decides both units: pairs (0, 1), (2, 3), (4, 5).
      {"halves", std::vector<double>(6, 0.5), {0.3, 0.7, 0.3}, {1, 2, 5}},
      // (0, 1): u = 0.3 leaves unit 1 holding 0.5. (1, 2): s = 0.75 and
      // 0.25 > 0.8 * 0.75 fails, so the holder takes 0.75 and unit 2 drops.
      // (1, 3): s = 1 and 0.25 > 0.1, so unit 3 gets 1.
      {"quarters", std::vector<double>(4, 0.25), {0.3, 0.8, 0.1}, {3}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    SampleOptions options;
    options.probabilities = t.prob;
    ScriptedRandom random(t.uniforms);
    EXPECT_EQ(run_ok(ovisk_pikset::spm, random, options), t.sample);
    EXPECT_EQ(random.used(), t.uniforms.size());
  }
}

TEST(LocalPivotal, PairChoices) {
  struct Case {
    const char* what;
    Design design;
    std::vector<double> prob;
    std::vector<double> x;
    std::size_t bucket_size;
    std::vector<double> uniforms;
    Sample sample;
  };
  const std::vector<double> halves(4, 0.5);
  const Case cases[] = {
      // Units at 0, 3, 5, 6. id1 = unit 0; its nearest, unit 1, prefers unit
      // 2, so it is dropped and id1 is drawn again: unit 2, whose nearest
      // (unit 3) is mutual; one integer picks it. u = 0.3 selects unit 3.
      // The list becomes (0, 1); u = 0.3 selects unit 1.
      {"lpm_1 drops a non-mutual candidate and redraws", ovisk_pikset::lpm_1, halves,
       {0, 3, 5, 6}, 2,
       Script().integer(0).integer(2).integer(0).uniform(0.3).uniform(0.3).values(), {1, 3}},
      // Same units: lpm_2 pairs unit 0 with its nearest neighbour unit 1 at
      // once (still drawing an integer for the single neighbour). u = 0.3
      // selects unit 1; the list (3, 2) and u = 0.3 select unit 2.
      {"lpm_2 takes any nearest neighbour", ovisk_pikset::lpm_2, halves, {0, 3, 5, 6}, 2,
       Script().integer(0).integer(0).uniform(0.3).uniform(0.3).values(), {1, 2}},
      // Units at -1, 0, 1 in one leaf: unit 1's tied neighbours are (0, 2) in
      // leaf order, the second drawn. u = 0.3 selects unit 2; the last unit
      // (0, at 0.5) is rejected by u = 0.6.
      {"lpm_2 draws among tied neighbours", ovisk_pikset::lpm_2, {0.5, 0.5, 0.5}, {-1, 0, 1},
       10, Script().integer(1).integer(1).uniform(0.3).uniform(0.6).values(), {2}},
      // Units at 0, 1, 3, 7, 15 (gaps 1, 2, 4, 8), all 0.4. The search starts
      // at unit 4 and walks 4 -> 3 -> 2 -> 1, where 1 and 0 are mutual:
      // pair (1, 0), u = 0.3 drops unit 1 and leaves unit 0 at 0.8. The
      // stack (4, 3, 2) resumes at unit 2, mutual with unit 0 now: pair
      // (2, 0), u = 0.1 selects unit 2 and leaves 0 at 0.2. Then unit 3 pairs
      // with unit 0 (u = 0.5 drops unit 0), and the last two, (3, 4) at about
      // 0.6 and 0.4, give unit 3 the 1 with u = 0.5 whichever side of 1 the
      // rounded sum falls.
      {"lpm_1s walks a chain of increasing spacing", ovisk_pikset::lpm_1s,
       std::vector<double>(5, 0.4), {0, 1, 3, 7, 15}, 2,
       Script()
           .integer(4)
           .integer(0)
           .integer(0)
           .integer(0)
           .integer(0)
           .uniform(0.3)
           .integer(0)
           .uniform(0.1)
           .integer(0)
           .uniform(0.5)
           .uniform(0.5)
           .values(),
       {2, 3}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const Population pop(t.prob, t.x);
    ScriptedRandom random(t.uniforms);
    EXPECT_EQ(run_ok(t.design, random, pop.options(t.bucket_size)), t.sample);
    EXPECT_EQ(random.used(), t.uniforms.size());
  }
}

TEST(LocalPivotal, SpreadingDataErrorsComeBeforeAnyDraw) {
  const std::vector<double> prob(4, 0.5);
  const Matrix three_rows(std::vector<double>{0, 1, 2}, 3);
  for (const auto& d : kLocal) {
    SCOPED_TRACE(d.name);
    SampleOptions none;
    none.probabilities = prob;
    SampleOptions short_data = none;
    short_data.spreading = three_rows;
    short_data.bucket_size = 2;
    short_data.split_method = ovisk_utils::midpoint_slide;
    for (const auto& [options, text] :
         {std::pair{none, "option is none"}, std::pair{short_data, "invalid size: 3 must be 4"}}) {
      ScriptedRandom random({});
      auto r = d.run(random, options);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), text);
      EXPECT_EQ(random.used(), 0u);
    }
  }
}

// Guards against local pivotal methods drawing below zero on an empty
// neighbour list, or redrawing forever, when coordinates are not numbers.
TEST(LocalPivotal, CoordinatesThatAreNotNumbersStillEndWithAFixedSize) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> prob(6, 0.5);
  const std::vector<std::vector<double>> layouts = {
      {nan, nan, nan, nan, nan, nan},
      {0, 1, nan, nan, nan, nan},
      {0, nan, nan, nan, nan, nan},
      {nan, 0, 4, nan, 5, nan},
  };
  for (const auto& x : layouts) {
    const Population pop(prob, x);
    for (const auto& d : kLocal) {
      for (unsigned long long seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << d.name << ", seed " << seed);
        StreamRandom random(seed);
        EXPECT_EQ(run_ok(d.run, random, pop.options(1)).size(), 3u);
      }
    }
  }
}

// Hundreds of units at one point: each candidate's check used to list the
// whole tie. The library and the methods as written (every candidate's
// neighbours listed) must choose the same pairs, so the same sample with the
// same number of uniforms, on ties at distance 0 and between clusters, with
// NaN coordinates (the scan for a mutual pair), over bucket sizes.
TEST(LocalPivotal, MutualChecksChooseThePairsOfFullListsOnTiedData) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Layout {
    const char* what;
    std::size_t n;
    std::vector<double> x;
  };
  std::vector<Layout> layouts;
  // Ten points on a diagonal, 60 units each: ties within each point, and
  // equal distances between neighbouring points.
  {
    Layout l{"diagonal points", 600, std::vector<double>(1200)};
    for (std::size_t i = 0; i < 600; ++i) l.x[i] = l.x[i + 600] = static_cast<double>(i / 60);
    layouts.push_back(std::move(l));
  }
  // Six random points of a 3 x 3 x 3 lattice in 3 dimensions, 80 units each
  // in random order, and a lone unit beside each cluster.
  {
    const std::size_t n = 486;
    Layout l{"lattice clusters with lone units", n, std::vector<double>(3 * n)};
    StreamRandom r(7);
    std::vector<double> pool(18);
    for (double& v : pool) v = std::floor(r.uniform() * 3.0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = i < 480 ? r.integer_below(6) : i - 480;
      for (std::size_t c = 0; c < 3; ++c)
        l.x[i + c * n] = pool[k * 3 + c] + (i < 480 ? 0.0 : 0.25);
    }
    layouts.push_back(std::move(l));
  }
  // Four points, 50 units each, and every seventh coordinate NaN.
  {
    Layout l{"clusters with NaN", 200, std::vector<double>(400)};
    for (std::size_t i = 0; i < 200; ++i) {
      l.x[i] = static_cast<double>(i % 4);
      l.x[i + 200] = static_cast<double>(i % 4 / 2);
    }
    for (std::size_t i = 0; i < 400; i += 7) l.x[i] = nan;
    layouts.push_back(std::move(l));
  }
  const NamedDesign fast[] = {{"lpm_1", ovisk_pikset::lpm_1}, {"lpm_1s", ovisk_pikset::lpm_1s}};
  const Design written[] = {reference::lpm_1_full_queries, reference::lpm_1s_full_queries};
  for (const Layout& l : layouts) {
    std::vector<double> mixed(l.n);
    for (std::size_t i = 0; i < l.n; ++i) mixed[i] = 0.02 + 0.3 * std::fmod(0.618 * i, 1.0);
    for (const auto& prob : {std::vector<double>(l.n, 0.1), mixed}) {
      const Population pop(prob, l.x);
      for (std::size_t d = 0; d < 2; ++d) {
        for (const std::size_t bucket : {1u, 4u, 40u}) {
          for (unsigned long long seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << l.what << ", " << fast[d].name << ", bucket "
                                            << bucket << ", seed " << seed);
            StreamRandom r_fast(seed);
            StreamRandom r_written(seed);
            const Sample a = run_ok(fast[d].run, r_fast, pop.options(bucket));
            const Sample b = run_ok(written[d], r_written, pop.options(bucket));
            EXPECT_EQ(a, b);
            EXPECT_EQ(r_fast.used(), r_written.used());
            EXPECT_FALSE(a.empty());
          }
        }
      }
    }
  }
}

// Guards against the loop that draws the next pair's first unit early
// choosing another pair than the loop as written: the same sample from the
// same uniforms, on scattered and tied data, NaN coordinates, units decided
// from the start (outside the tree), a wide eps, tiny populations and bucket
// sizes from 1.
TEST(LocalPivotal, Lpm2DrawsTheSamplesOfTheLoopAsWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Layout {
    std::string what;
    std::size_t n;
    std::size_t dims;
    std::vector<double> x;
  };
  std::vector<Layout> layouts;
  for (const std::size_t n : {1u, 2u, 3u, 7u, 300u, 2500u}) {
    StreamRandom r(n);
    Layout l{"scattered, " + std::to_string(n), n, 2, std::vector<double>(2 * n)};
    for (double& v : l.x) v = r.uniform();
    layouts.push_back(std::move(l));
  }
  {
    // A 6 x 6 grid in random order, 40 units at each point: ties at
    // distance 0 and between neighbouring points.
    const std::size_t n = 1440;
    StreamRandom r(11);
    Layout l{"grid points", n, 2, std::vector<double>(2 * n)};
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = r.integer_below(36);
      l.x[i] = static_cast<double>(k % 6);
      l.x[n + i] = static_cast<double>(k / 6);
    }
    layouts.push_back(std::move(l));
  }
  {
    // Three dimensions on a coarse lattice, every eleventh coordinate NaN.
    const std::size_t n = 900;
    StreamRandom r(12);
    Layout l{"lattice with NaN", n, 3, std::vector<double>(3 * n)};
    for (double& v : l.x) v = std::floor(r.uniform() * 4.0);
    for (std::size_t i = 0; i < l.x.size(); i += 11) l.x[i] = nan;
    layouts.push_back(std::move(l));
  }
  for (const Layout& l : layouts) {
    std::vector<double> mixed(l.n);
    std::vector<double> with_fixed(l.n);
    for (std::size_t i = 0; i < l.n; ++i) {
      mixed[i] = 0.02 + 0.6 * std::fmod(0.618 * static_cast<double>(i), 1.0);
      // Every fifth unit at 1 and every seventh at 0, decided before the
      // tree is built.
      with_fixed[i] = i % 5 == 0 ? 1.0 : i % 7 == 0 ? 0.0 : mixed[i];
    }
    const std::pair<const char*, std::vector<double>> probs[] = {
        {"equal", std::vector<double>(l.n, 0.1)}, {"mixed", mixed}, {"with 0 and 1", with_fixed}};
    for (const auto& [what, prob] : probs) {
      const Population pop(prob, l.x);
      for (const std::size_t bucket : {1u, 3u, 40u}) {
        for (const double eps : {1e-12, 0.05}) {
          for (unsigned long long seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << l.what << ", " << what << ", bucket " << bucket
                                            << ", eps " << eps << ", seed " << seed);
            SampleOptions options = pop.options(bucket);
            options.eps = eps;
            StreamRandom r_leaf(seed);
            StreamRandom r_input(seed);
            const Sample a = run_ok(ovisk_pikset::lpm_2, r_leaf, options);
            const Sample b = run_ok(reference::lpm_2_as_written, r_input, options);
            EXPECT_EQ(a, b);
            EXPECT_EQ(r_leaf.used(), r_input.used());
          }
        }
      }
    }
  }
}

TEST(HierarchicalLpm2, GroupCountsAndTheFirstRun) {
  // 20 units on a line, all 0.5: the whole sample has 10 units.
  std::vector<double> x(20);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i * 7 % 20);
  const Population pop(std::vector<double>(20, 0.5), x);
  const auto options = pop.options();

  {
    ScriptedRandom random({});
    auto r = ovisk_pikset::hierarchical_lpm_2(random, options, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "slice is empty");
  }
  for (unsigned long long seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    StreamRandom plain(seed);
    const Sample whole = run_ok(ovisk_pikset::lpm_2, plain, options);
    ASSERT_EQ(whole.size(), 10u);

    // One size: exactly the local pivotal sample, from the same uniforms.
    StreamRandom one(seed);
    const std::size_t all[] = {10};
    auto single = ovisk_pikset::hierarchical_lpm_2(one, options, all);
    ASSERT_TRUE(single.ok());
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0], whole);
    EXPECT_EQ(one.used(), plain.used());

    // Sizes 4 and 6: the first run is the same sample; group 0 takes 4 of
    // its units, group 1 the other 6, each sorted.
    StreamRandom two(seed);
    const std::size_t sizes[] = {4, 6};
    auto groups = ovisk_pikset::hierarchical_lpm_2(two, options, sizes);
    ASSERT_TRUE(groups.ok());
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].size(), 4u);
    EXPECT_EQ((*groups)[1].size(), 6u);
    Sample merged;
    for (const Sample& g : *groups) {
      EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
      merged.insert(merged.end(), g.begin(), g.end());
    }
    std::sort(merged.begin(), merged.end());
    EXPECT_EQ(merged, whole);
    EXPECT_GT(two.used(), plain.used());
  }
}

TEST(HierarchicalLpm2, EmptyGroupDrawsNothing) {
  // Sizes (3, 0, 2) and (3, 2) consume the same uniforms and give the same
  // groups, the empty one aside.
  std::vector<double> x(10);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i * 7 % 10);
  const Population pop(std::vector<double>(10, 0.5), x);
  for (unsigned long long seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    StreamRandom with_empty(seed);
    StreamRandom without(seed);
    const std::size_t three[] = {3, 0, 2};
    const std::size_t two[] = {3, 2};
    auto a = ovisk_pikset::hierarchical_lpm_2(with_empty, pop.options(), three);
    auto b = ovisk_pikset::hierarchical_lpm_2(without, pop.options(), two);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ((*a)[0], (*b)[0]);
    EXPECT_TRUE((*a)[1].empty());
    EXPECT_EQ((*a)[2], (*b)[1]);
    EXPECT_EQ((*a)[0].size(), 3u);
    EXPECT_EQ((*a)[2].size(), 2u);
    EXPECT_EQ(with_empty.used(), without.used());
  }
}

TEST(HierarchicalLpm2, SpreadingDataErrors) {
  const std::vector<double> prob(4, 0.5);
  const Matrix three_rows(std::vector<double>{0, 1, 2}, 3);
  SampleOptions options;
  options.probabilities = prob;
  const std::size_t sizes[] = {1, 1};
  {
    ScriptedRandom random({});
    auto r = ovisk_pikset::hierarchical_lpm_2(random, options, sizes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "option is none");
  }
  options.spreading = three_rows;
  options.bucket_size = 2;
  options.split_method = ovisk_utils::midpoint_slide;
  ScriptedRandom random({});
  auto r = ovisk_pikset::hierarchical_lpm_2(random, options, sizes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "invalid size: 3 must be 4");
  EXPECT_EQ(random.used(), 0u);
}

// Guards against the panic "last unit probability in [0, 1]" and against a
// result with more rows than the sizes ask for, when a wide eps lets the
// whole sample miss the sum of the sizes.
TEST(HierarchicalLpm2, WholeSampleOfAnotherSizeIsRefusedBeforeAnyGroup) {
  struct Case {
    std::vector<double> prob;
    std::vector<std::size_t> sizes;
    const char* text;
  } cases[] = {
      // Units at 0.25 are rejected by eps, so the sample holds 1 unit, not 2.
      {{0.5, 0.5, 0.25, 0.25, 0.25, 0.25}, {2, 0}, "invalid size: 1 must be 2"},
      {{0.5, 0.5, 0.25, 0.25, 0.25, 0.25}, {2}, "invalid size: 1 must be 2"},
      // All six at 0.35 (sum 2.1): the sample holds 2 or 3 units.
      {std::vector<double>(6, 0.35), {1, 1}, "invalid size: 3 must be 2"},
  };
  std::vector<double> x{0, 1, 2, 3, 4, 5};
  for (const auto& c : cases) {
    std::size_t refused = 0;
    for (unsigned long long seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << c.text << ", seed " << seed);
      const Population pop(c.prob, x);
      auto options = pop.options();
      options.eps = 0.3;
      StreamRandom plain(seed);
      const Sample whole = run_ok(ovisk_pikset::lpm_2, plain, options);
      StreamRandom random(seed);
      auto r = ovisk_pikset::hierarchical_lpm_2(random, options, c.sizes);
      std::size_t total = 0;
      for (std::size_t n : c.sizes) total += n;
      if (whole.size() == total) {
        ASSERT_TRUE(r.ok());
        continue;
      }
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), c.text);
      // Only the whole sample's uniforms were drawn.
      EXPECT_EQ(random.used(), plain.used());
      ++refused;
    }
    EXPECT_GT(refused, 0u);
  }
}

// Guards against the panic "last unit probability in [0, 1]" when a wide eps
// lets a group miss its size and a later group gets probabilities above 1.
TEST(HierarchicalLpm2, GroupOfAnotherSizeIsRefused) {
  // All five units are in; group 0 gives each 0.4, and every pair of 0.4s
  // reaches 0.8 >= 1 - eps, so the group holds 2 or 3 units.
  const Population pop(std::vector<double>(5, 1.0), {0, 1, 2, 3, 4});
  auto options = pop.options();
  options.eps = 0.3;
  const std::size_t sizes[] = {2, 3};
  std::size_t refused = 0;
  std::size_t drawn = 0;
  for (unsigned long long seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    StreamRandom random(seed);
    auto r = ovisk_pikset::hierarchical_lpm_2(random, options, sizes);
    if (r.ok()) {
      ASSERT_EQ((*r)[0].size(), 2u);
      ASSERT_EQ((*r)[1].size(), 3u);
      ++drawn;
    } else {
      EXPECT_EQ(r.error().to_string(), "invalid size: 3 must be 2");
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(drawn, 0u);
}

// ---- inclusion frequencies -------------------------------------------------

TEST(PivotalMethods, FixedSizeAndInclusionFrequencies) {
  const Population pop = frequency_population();
  const std::size_t replicates = 20000;
  for (const auto& d : kAll) {
    SCOPED_TRACE(d.name);
    StreamRandom random(20240611);
    std::vector<std::size_t> hits(12, 0);
    for (std::size_t r = 0; r < replicates; ++r) {
      const Sample s = run_ok(d.run, random, pop.options(2));
      ASSERT_EQ(s.size(), 4u);
      for (const std::size_t id : s) ++hits[id];
    }
    expect_inclusion_frequencies(hits, pop.prob, replicates);
  }
}

TEST(HierarchicalLpm2, FirstGroupFrequencies) {
  // Each unit enters the whole sample with its probability and then the
  // first of two equal groups with chance 1/2.
  const Population pop = frequency_population();
  const std::size_t replicates = 10000;
  const std::size_t sizes[] = {2, 2};
  StreamRandom random(77);
  std::vector<std::size_t> hits(12, 0);
  for (std::size_t r = 0; r < replicates; ++r) {
    auto g = ovisk_pikset::hierarchical_lpm_2(random, pop.options(2), sizes);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ((*g)[0].size(), 2u);
    ASSERT_EQ((*g)[1].size(), 2u);
    for (const std::size_t id : (*g)[0]) ++hits[id];
  }
  std::vector<double> half(12);
  for (std::size_t i = 0; i < 12; ++i) half[i] = pop.prob[i] / 2.0;
  expect_inclusion_frequencies(hits, half, replicates);
}

// Random picks by position read the undecided list; with 64-bit storage (the
// form for populations of 2^32 - 1 units or more) the same contests must
// give the same sample from the same uniforms as with 32-bit storage.
TEST(PivotalStep, RandomContestsDrawTheSameSampleOnAWidenedUndecidedSet) {
  std::vector<double> p(300);
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = i % 17 == 0 ? 0.0 : i % 23 == 0 ? 1.0 : 0.05 + 0.9 * std::fmod(0.618 * i, 1.0);
  const SampleOptions o = testing_support::options_for(p);
  auto run = [&](bool wide) {
    StreamRandom random(20261222);
    auto made = Container::new_(random, o);
    EXPECT_TRUE(made.ok());
    Container c = std::move(made).value();
    if (wide) c.indices_mut().widen();
    EXPECT_EQ(c.indices().is_wide(), wide);
    std::vector<std::size_t> pairs;
    while (c.indices().len() > 1) {
      const std::size_t h = c.indices().len();
      const std::size_t id1 = c.indices()[c.draw_below(h)];
      std::size_t id2 = c.indices()[c.draw_below(h - 1)];
      if (id2 == id1) id2 = c.indices()[h - 1];
      pairs.push_back(id1);
      pairs.push_back(id2);
      ovisk_pikset::pivotal_step(c, id1, id2);
    }
    EXPECT_TRUE(c.decide_last_unit().ok());
    pairs.push_back(random.used());
    return std::make_pair(c.take_sorted_sample(), pairs);
  };
  const auto narrow = run(false);
  const auto wide = run(true);
  EXPECT_GT(narrow.first.size(), 50u);
  EXPECT_EQ(wide.first, narrow.first);
  EXPECT_EQ(wide.second, narrow.second);
}
