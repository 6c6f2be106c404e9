// Golden samples of the correlated Poisson designs with small probabilities,
// taken before their small-probability paths were made cheaper: tiny totals
// (one unit in all, a few units), where the remaining weights of a query sum
// to 1 or less and every query returns all remaining units, and lcps with
// neighbourhoods of a large share of the population. Each cell pins the
// sample and the number of uniforms drawn, over continuous coordinates,
// integer grids (ties in distance) and duplicate rows. The cells with ties
// were taken again once the searchers kept tied units in the order the
// traversal met them at every list length.
//
// Set MARLUNE_PRINT_GOLDEN=1 to print the table of the current code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/random.h"
#include "golden_stream.h"

namespace {

using testing_support::Golden;
using testing_support::fnv_words;
using testing_support::XorShiftRandom;

enum class Coords { Uniform, Grid, Duplicates };
// Equal probabilities total / N, or unequal ones (a few levels) scaled to
// the same total.
enum class Probs { Equal, Unequal };

struct Cell {
  std::size_t n;
  double total;
  Coords coords;
  Probs probs;
  std::size_t bucket;
};

const char* name(Coords c) {
  return c == Coords::Uniform ? "uniform" : c == Coords::Grid ? "grid" : "duplicates";
}

std::string describe(const char* design, const Cell& c) {
  char text[160];
  std::snprintf(text, sizeof text, "%s N=%zu total=%g %s %s bucket=%zu", design, c.n, c.total,
                name(c.coords), c.probs == Probs::Equal ? "equal" : "unequal", c.bucket);
  return text;
}

struct Population {
  std::vector<double> prob;
  ovisk_utils::Matrix data;
};

Population make(const Cell& c, std::uint64_t seed) {
  XorShiftRandom g(seed);
  std::vector<double> p(c.n, c.total / static_cast<double>(c.n));
  if (c.probs == Probs::Unequal) {
    double sum = 0.0;
    for (double& x : p) {
      x = 1.0 + static_cast<double>(g.next() % 4);
      sum += x;
    }
    for (double& x : p) x *= c.total / sum;
  }
  std::size_t side = 2;
  while (side * side < c.n / 2) ++side;
  std::vector<double> x(2 * c.n);
  for (std::size_t i = 0; i < c.n; ++i) {
    const bool copy = c.coords == Coords::Duplicates && i > 0 && g.next() % 3 == 0;
    const std::size_t from = copy ? static_cast<std::size_t>(g.next() % i) : i;
    for (std::size_t d = 0; d < 2; ++d) {
      double v;
      if (copy)
        v = x[d * c.n + from];
      else if (c.coords == Coords::Grid)
        v = static_cast<double>(g.next() % side);
      else
        v = g.uniform();
      x[d * c.n + i] = v;
    }
  }
  return {std::move(p), ovisk_utils::Matrix(std::move(x), c.n)};
}

using Design = ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> (*)(
    ovisk_utils::RandomSource&, const ovisk_pikset::SampleOptions&);

ovisk_pikset::SampleOptions options_of(const Population& pop, const Cell& c) {
  ovisk_pikset::SampleOptions o;
  o.probabilities = pop.prob;
  o.spreading = pop.data;
  o.bucket_size = c.bucket;
  o.split_method = ovisk_utils::midpoint_slide;
  return o;
}

Golden run(Design design, const Cell& c, std::uint64_t seed) {
  const Population pop = make(c, seed);
  const ovisk_pikset::SampleOptions o = options_of(pop, c);
  XorShiftRandom random(seed + 1000);
  auto r = design(random, o);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  return {fnv_words(r.value()), r.value().size(), random.used()};
}

// lcps with room for only `kept_bytes` of kept neighbourhoods.
Golden run_lcps_in_room(const Cell& c, std::uint64_t seed, std::size_t kept_bytes) {
  const Population pop = make(c, seed);
  const ovisk_pikset::SampleOptions o = options_of(pop, c);
  XorShiftRandom random(seed + 1000);
  auto built = ovisk_pikset::Container::new_(random, o);
  if (!built.ok()) {
    ADD_FAILURE() << built.error().to_string();
    return {};
  }
  ovisk_pikset::Container container = std::move(built).value();
  ovisk_pikset::VariantLocal variant(pop.data, kept_bytes);
  const std::vector<std::size_t> sample = ovisk_pikset::run_correlated_poisson(container, variant);
  return {fnv_words(sample), sample.size(), random.used()};
}

bool printing() {
  const char* v = std::getenv("MARLUNE_PRINT_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

std::vector<Cell> scps_cells() {
  std::vector<Cell> cells;
  for (const Coords coords : {Coords::Uniform, Coords::Grid, Coords::Duplicates})
    for (const double total : {1.0, 2.0, 3.5})
      for (const Probs probs : {Probs::Equal, Probs::Unequal})
        for (const std::size_t bucket : {3, 40}) cells.push_back({300, total, coords, probs, bucket});
  // Larger populations with continuous coordinates: long lists without ties.
  for (const double total : {1.0, 3.0})
    for (const Probs probs : {Probs::Equal, Probs::Unequal})
      cells.push_back({1000, total, Coords::Uniform, probs, 10});
  return cells;
}

std::vector<Cell> lcps_cells() {
  std::vector<Cell> cells;
  for (const Coords coords : {Coords::Uniform, Coords::Grid, Coords::Duplicates})
    for (const double total : {1.0, 2.0, 4.5})
      for (const Probs probs : {Probs::Equal, Probs::Unequal})
        cells.push_back({150, total, coords, probs, 4});
  for (const Coords coords : {Coords::Uniform, Coords::Grid})
    cells.push_back({250, 1.5, coords, Probs::Equal, 10});
  return cells;
}

const Golden kScps[] = {
    {0xaf639e4c86018332ULL, 1, 294},
    {0xaf64774c8602f3edULL, 1, 213},
    {0xaf62cf4c86002375ULL, 1, 363},
    {0xaf63a74c8601927dULL, 1, 477},
    {0x07c9ef07b49335e9ULL, 2, 240},
    {0x07da4007b4a07fbfULL, 2, 411},
    {0x0835aa07b4eddf8aULL, 2, 441},
    {0x0891f207b53cb88fULL, 2, 273},
    {0xd033921866c820d6ULL, 3, 196},
    {0xb2cca866c2ad5eceULL, 4, 312},
    {0x8af5e79ba20c97b7ULL, 4, 573},
    {0x50fa7618af657127ULL, 3, 463},
    {0xaf64644c8602d3a4ULL, 1, 780},
    {0xaf647d4c8602fe1fULL, 1, 102},
    {0xaf644e4c8602ae42ULL, 1, 108},
    {0xaf62d24c8600288eULL, 1, 384},
    {0x09e9a707b66121f1ULL, 2, 459},
    {0x095a6907b5e70051ULL, 2, 339},
    {0x08439007b4f9f0b8ULL, 2, 504},
    {0x09ffd107b6729530ULL, 2, 417},
    {0x44e3cffbbf0662ecULL, 4, 603},
    {0xa1a6ed17bb9712b2ULL, 3, 547},
    {0x869b2018ce3c96fcULL, 3, 490},
    {0xb2bf141a61bd5908ULL, 4, 435},
    {0xaf62d54c86002da7ULL, 1, 150},
    {0xaf63d04c8601d828ULL, 1, 888},
    {0xaf629f4c85ffd1e5ULL, 1, 99},
    {0xaf63f44c86021554ULL, 1, 813},
    {0x08981e07b5416f01ULL, 2, 804},
    {0x09504c07b5de7a85ULL, 2, 630},
    {0x0a8bc307b6e9ffd5ULL, 2, 99},
    {0x08103207b4cdf765ULL, 2, 639},
    {0x8d54a218d17f5eeeULL, 3, 613},
    {0x266b2f5bab607447ULL, 4, 312},
    {0x62694b19db914df1ULL, 3, 349},
    {0xd9807d198e7edbf0ULL, 3, 361},
    {0xaf62b14c85fff07bULL, 1, 891},
    {0xaf63724c8601386eULL, 1, 2034},
    {0x07e23d1887606bb4ULL, 3, 1293},
    {0x9edef812a03ee3f0ULL, 3, 897},
};

const Golden kLcps[] = {
    {0xaf63c64c8601c72aULL, 1, 252},
    {0xaf63f94c86021dd3ULL, 1, 213},
    {0x08c15107b564cabeULL, 2, 315},
    {0x07f83c07b4b97682ULL, 2, 264},
    {0x2219296c1b93279bULL, 5, 238},
    {0xfed0dd7f7155147cULL, 4, 253},
    {0xaf63a04c86018698ULL, 1, 303},
    {0xaf643c4c86028facULL, 1, 36},
    {0x07f20d07b4b4baf7ULL, 2, 57},
    {0x08471307b4fd0528ULL, 2, 126},
    {0x2e9cab801d950c3dULL, 4, 265},
    {0x933437b5419f8417ULL, 5, 252},
    {0xaf64004c860229b8ULL, 1, 309},
    {0xaf64494c8602a5c3ULL, 1, 102},
    {0x08435307b4f98911ULL, 2, 108},
    {0x07e42f07b4a8b761ULL, 2, 204},
    {0xb17ac2735c277160ULL, 4, 298},
    {0x296d8ab851a29ea1ULL, 5, 180},
    {0xaf64644c8602d3a4ULL, 1, 430},
    {0xaf64534c8602b6c1ULL, 1, 346},
};

template <std::size_t N>
void check_table(const char* label, Design design, const std::vector<Cell>& cells,
                 const Golden (&table)[N]) {
  if (printing()) {
    std::printf("%s\n", label);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Golden g = run(design, cells[i], 7 + i);
      std::printf("    {0x%016llxULL, %zu, %zu},\n", static_cast<unsigned long long>(g.hash),
                  g.size, g.uniforms);
    }
    return;
  }
  ASSERT_EQ(cells.size(), N);
  for (std::size_t i = 0; i < cells.size(); ++i)
    EXPECT_TRUE(run(design, cells[i], 7 + i) == table[i]) << describe(label, cells[i]);
}

}  // namespace

TEST(GoldenSmallProb, ScpsTinyTotals) {
  check_table("scps", ovisk_pikset::scps, scps_cells(), kScps);
}

TEST(GoldenSmallProb, LcpsSmallProbabilities) {
  check_table("lcps", ovisk_pikset::lcps, lcps_cells(), kLcps);
}

// Room for a few neighbourhoods only: the others are queried again, and the
// samples stay those of the table.
TEST(GoldenSmallProb, LcpsWithLittleRoomForNeighbourhoods) {
  const std::vector<Cell> cells = lcps_cells();
  ASSERT_EQ(cells.size(), std::size(kLcps));
  for (std::size_t i = 0; i < cells.size(); ++i)
    EXPECT_TRUE(run_lcps_in_room(cells[i], 7 + i, 4096) == kLcps[i])
        << describe("lcps in 4096 bytes", cells[i]);
}
