// Golden samples of the locally correlated Poisson design and the random
// pivotal method, taken before either was made faster: every speed-up must
// keep the same units and the same number of uniforms in every cell of the
// grid below. The grid mixes population sizes, probabilities (equal among
// units, varied, tiny, some already at 0 or 1), dimensions, bucket sizes and
// coordinates with ties (integer grids, duplicate rows). The lcps cells with
// ties were taken again once the searchers kept tied units in the order the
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
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "ovisk_utils/matrix.h"
#include "ovisk_utils/random.h"
#include "golden_stream.h"

namespace {

using testing_support::Golden;
using testing_support::fnv_bytes;
using testing_support::XorShiftRandom;

// Grid puts units on a small set of integers and Duplicates copies whole earlier rows, so both
// give tied distances. Uniform is the kind where neither is done on purpose.
enum class Coords { Uniform, Grid, Duplicates };
enum class Probs { Tenth, Tiny, Varied };

// Used only in the failure messages. The last branch catches whatever is left, so a new enumerator
// would be reported as "duplicates" until it gets a branch here.
const char* name(Coords c) {
  return c == Coords::Uniform ? "uniform" : c == Coords::Grid ? "grid" : "duplicates";
}
const char* name(Probs p) {
  return p == Probs::Tenth ? "tenth" : p == Probs::Tiny ? "tiny" : "varied";
}

// The generator is passed by reference and make_coords goes on with it, so the number of draws
// made here decides the coordinates too. Tenth and Tiny draw nothing; Varied calls next() once per
// unit and uniform() as well when r is 8 or more. One draw more or less changes the populations
// behind the golden rows.
std::vector<double> make_probs(Probs kind, std::size_t n, XorShiftRandom& g) {
  std::vector<double> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case Probs::Tenth:
        p[i] = 0.1;
        break;
      case Probs::Tiny:
        // The sum is 3 whatever n is: 0.05 each for n = 60, exactly 1 for n = 3. The rpm grid also
        // has n = 1 and n = 2, which give 3.0 and 1.5; the table records all units selected there
        // with no uniform drawn.
        p[i] = 3.0 / static_cast<double>(n);
        break;
      case Probs::Varied: {
        // Some at 0 or 1, a share of repeated values, the rest spread.
        const std::uint64_t r = g.next() % 20;
        // Out of 20 equally likely values one gives 0, one gives 1, six (2 to 7) give 0.25 and
        // twelve give 0.02 plus half a uniform. The mean is about 0.05 + 0.3 * 0.25 + 0.6 * 0.27 =
        // 0.287, which fits the 282 units recorded for rpm at n = 1000.
        if (r == 0)
          p[i] = 0.0;
        else if (r == 1)
          p[i] = 1.0;
        else if (r < 8)
          p[i] = 0.25;
        else
          p[i] = 0.02 + 0.5 * g.uniform();
        break;
      }
    }
  }
  return p;
}

// Column by column, n rows, `dim` columns.
std::vector<double> make_coords(Coords kind, std::size_t n, std::size_t dim, XorShiftRandom& g) {
  std::vector<double> x(n * dim);
  // Number of integer values per axis. In the plane it grows until side * side reaches n / 2: for
  // n = 60 that is 6, so 60 units share 36 points and ties are certain. In three dimensions the
  // square has to reach n itself, giving 8 values per axis for n = 60.
  std::size_t side = 2;
  while (side * side * (dim == 1 ? side : 1) < n / (dim == 3 ? 1 : 2)) ++side;
  // On a line the number of values is set directly: n = 60 gives 21, so about three units fall on
  // the same integer.
  if (dim == 1) side = n / 3 + 1;
  for (std::size_t i = 0; i < n; ++i) {
    // The order of the conditions matters. Short-circuiting keeps Uniform and Grid from spending a
    // draw here, and i > 0 ensures that there is an earlier row to copy and that the modulo on the
    // next line never divides by zero.
    const bool copy = kind == Coords::Duplicates && i > 0 && g.next() % 3 == 0;
    // Picked once per row, not per column, so all coordinates come from the same earlier row and
    // the copy is exact. The source lies in 0 to i - 1, is already filled in, and may be a copy
    // itself.
    const std::size_t from = copy ? static_cast<std::size_t>(g.next() % i) : i;
    for (std::size_t c = 0; c < dim; ++c) {
      double v;
      if (copy)
        v = x[c * n + from];
      else if (kind == Coords::Grid)
        v = static_cast<double>(g.next() % side);
      else
        v = g.uniform();
      x[c * n + i] = v;
    }
  }
  return x;
}

using Design = ovisk_utils::Result<std::vector<std::size_t>, ovisk_pikset::SamplingError> (*)(
    ovisk_utils::RandomSource&, const ovisk_pikset::SampleOptions&);

// Builds the population from one generator and runs the design on a second one seeded 1000 higher,
// so random.used() counts the design's uniforms alone. Probabilities must be made before
// coordinates, since both draw from g in turn.
Golden run_spatial(Design design, std::size_t n, std::size_t dim, Coords coords, Probs probs,
                   std::size_t bucket, std::uint64_t seed) {
  XorShiftRandom g(seed);
  const std::vector<double> p = make_probs(probs, n, g);
  const ovisk_utils::Matrix data(make_coords(coords, n, dim, g), n);
  ovisk_pikset::SampleOptions o;
  o.probabilities = p;
  o.spreading = data;
  o.bucket_size = bucket;
  o.split_method = ovisk_utils::midpoint_slide;
  XorShiftRandom random(seed + 1000);
  auto r = design(random, o);
  if (!r.ok()) {
    // ADD_FAILURE does not stop the test, so the caller's loop goes on with the remaining cells
    // after a design error.
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  // The hash pins which units were selected, while the count of uniforms also catches a change
  // that reaches the same sample by a different number of draws.
  return {fnv_bytes(r.value()), r.value().size(), random.used()};
}

// Same scheme as run_spatial but without coordinates: spreading, bucket size and split method keep
// their defaults. The generator g is drawn from only for Varied.
Golden run_rpm(std::size_t n, Probs probs, std::uint64_t seed) {
  XorShiftRandom g(seed);
  const std::vector<double> p = make_probs(probs, n, g);
  ovisk_pikset::SampleOptions o;
  o.probabilities = p;
  XorShiftRandom random(seed + 1000);
  auto r = ovisk_pikset::rpm(random, o);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  return {fnv_bytes(r.value()), r.value().size(), random.used()};
}

// Only the exact value "1" turns printing on. The null test has to come first, because building a
// std::string from a null pointer is undefined.
bool printing() {
  const char* v = std::getenv("MARLUNE_PRINT_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

// Writes a row in the syntax of the tables below, ready to paste. The cast is needed because a
// 64-bit integer need not be unsigned long long on every platform, which %llx requires.
void print(const Golden& g) {
  std::printf("    {0x%016llxULL, %zu, %zu},\n", static_cast<unsigned long long>(g.hash), g.size,
              g.uniforms);
}

// Filled by position in lcps_cells. The two leading sizes have the same type, so swapping n and
// dim would still compile.
struct SpatialCell {
  std::size_t n, dim;
  Coords coords;
  Probs probs;
  std::size_t bucket;
};

// Gives 2 * 3 * 3 * 3 * 3 = 162 cells plus 6 larger ones, 168 in all. A cell's position is both
// its table row and its seed, so inserting or reordering cells changes the populations of those
// that move; append new ones at the end. The bucket varies fastest: cell 100 is N 250, dim 1,
// duplicates, tenth, bucket 5. Neighbouring rows differ in seed too, so they are not comparable
// across buckets.
std::vector<SpatialCell> lcps_cells() {
  std::vector<SpatialCell> cells;
  for (std::size_t n : {60, 250})
    for (std::size_t dim : {1, 2, 3})
      for (Coords coords : {Coords::Uniform, Coords::Grid, Coords::Duplicates})
        for (Probs probs : {Probs::Tenth, Probs::Tiny, Probs::Varied})
          for (std::size_t bucket : {1, 5, 40}) cells.push_back({n, dim, coords, probs, bucket});
  // A few larger populations in the plane.
  for (Coords coords : {Coords::Uniform, Coords::Grid, Coords::Duplicates})
    for (Probs probs : {Probs::Tenth, Probs::Varied}) cells.push_back({1200, 2, coords, probs, 10});
  return cells;
}

struct RpmCell {
  std::size_t n;
  Probs probs;
};

// Seven sizes times three kinds plus two cells make 23, and again the position fixes both row and
// seed.
std::vector<RpmCell> rpm_cells() {
  std::vector<RpmCell> cells;
  for (std::size_t n : {1, 2, 3, 7, 100, 1000, 100000})
    for (Probs probs : {Probs::Tenth, Probs::Tiny, Probs::Varied}) cells.push_back({n, probs});
  // The costliest cells: the table records about 5 and 4.5 million uniforms for them.
  cells.push_back({1000000, Probs::Tiny});
  cells.push_back({1000000, Probs::Varied});
  return cells;
}

// Rows are hash, sample size, uniforms used, matched to lcps_cells by position alone. The sizes
// help to check a new table: tenth gives 6, 25 and 120 units for N 60, 250 and 1200, tiny gives 3,
// and only varied differs from row to row.
const Golden kLcps[] = {
    {0x40ea926bf18936f8ULL, 6, 132},
    {0x22c3ac59629a41bdULL, 6, 132},
    {0xf55eebf5a1ff6da6ULL, 6, 126},
    {0xb89b2476e382b36fULL, 3, 108},
    {0xf14377fb571f1ec1ULL, 3, 111},
    {0xf4af6ec2dfdcf3f2ULL, 3, 72},
    {0x685a46fff1d9369cULL, 19, 124},
    {0x392903ad0cd0819bULL, 18, 121},
    {0x19b250f9ccc3f931ULL, 18, 108},
    {0xe45893075ea970c7ULL, 6, 120},
    {0x6f6d1faeb0e7f868ULL, 6, 135},
    {0x218145d248f813b6ULL, 6, 135},
    {0x288ed46c654dc4faULL, 3, 111},
    {0xa9cb0d4599b9af5cULL, 3, 84},
    {0x2502e147e7bc1ffaULL, 3, 93},
    {0x0baa9edf75d755e5ULL, 16, 108},
    {0x746d927f498d037eULL, 17, 124},
    {0x02a2904755aba344ULL, 15, 124},
    {0x939cc4765653812cULL, 6, 141},
    {0x1c73614a213f6472ULL, 6, 114},
    {0x6f4b22a1dd36b026ULL, 6, 96},
    {0x8f996081d30a57deULL, 3, 60},
    {0xa551827a00eb0e6cULL, 3, 138},
    {0xedfeea1ef8f39a44ULL, 3, 72},
    {0x64149fc5680fb2a7ULL, 16, 127},
    {0xb940778b4eabaeb3ULL, 17, 105},
    {0x9402d56510fe7dd9ULL, 16, 115},
    {0x55f0231c312bed9dULL, 6, 117},
    {0x447e1b65588e2119ULL, 6, 96},
    {0x84b82852bbcacfe4ULL, 6, 69},
    {0x3234d751897b5986ULL, 3, 117},
    {0x74a2dc523df8129bULL, 3, 108},
    {0xfe919aa91201dec7ULL, 3, 99},
    {0xd4c2dc5e277a2bccULL, 17, 99},
    {0x0761a419460d3fa2ULL, 15, 127},
    {0xd2415de0ad950879ULL, 16, 105},
    {0x82ae07b84b4c1b5bULL, 6, 105},
    {0x405538560f3455bfULL, 6, 105},
    {0x4e40e75eb73a1208ULL, 6, 114},
    {0x9a0212caec9849c9ULL, 3, 57},
    {0xc53ed9c98ff94e68ULL, 3, 90},
    {0x52fd1b73ad9795cbULL, 3, 129},
    {0x324e6cb68b0ffc43ULL, 19, 108},
    {0xd1c6baa6524ecfddULL, 15, 100},
    {0x5c36c56040b04328ULL, 18, 106},
    {0x92967c3e6e27669fULL, 6, 87},
    {0x672800580145b127ULL, 6, 99},
    {0xb4b9e9ac2d062156ULL, 6, 75},
    {0x3b8d5db13bca5599ULL, 3, 156},
    {0x5e24ebd2824a1702ULL, 3, 114},
    {0xe60df5dfb0ea6731ULL, 3, 36},
    {0x40e783e7da3af8d2ULL, 19, 129},
    {0x9786fa04de3bdeeeULL, 20, 115},
    {0xc5790038e4a5c726ULL, 19, 103},
    {0xd6d2c4afe3b0bcbbULL, 6, 132},
    {0x3c867c63e19def7aULL, 6, 99},
    {0xdb0bb7748c156334ULL, 6, 78},
    {0x795bba036c90f36eULL, 3, 153},
    {0x9b40b09818995e9aULL, 3, 99},
    {0x00e187e5bac0990fULL, 3, 108},
    {0x825733eeeb2b0404ULL, 16, 118},
    {0x38a5cbb35044f6c8ULL, 20, 109},
    {0xb2852521cb0e5ac7ULL, 17, 111},
    {0xadbb35b42290458bULL, 6, 96},
    {0xe412710b204ef582ULL, 6, 108},
    {0x3127a7f79362cac2ULL, 6, 111},
    {0x3d05b156d952a148ULL, 3, 120},
    {0xcac24fea3b89c924ULL, 3, 57},
    {0x579e69fe5c22eca9ULL, 3, 105},
    {0x3fc3abc741cf722dULL, 17, 114},
    {0x7a62089de0aafc1bULL, 16, 111},
    {0x9ca8a5694c282159ULL, 16, 118},
    {0xb0710d0282efb5b4ULL, 6, 60},
    {0x6057494330908bf7ULL, 6, 90},
    {0x77d15301fb152187ULL, 6, 96},
    {0xfa2e3ca502f1703bULL, 3, 99},
    {0x4e7a770864a9ba10ULL, 3, 111},
    {0x343152ed205c292dULL, 3, 51},
    {0xcc364272c3a5afb4ULL, 17, 112},
    {0x7af1cc5ba40d879aULL, 17, 109},
    {0xee1578756dc15dd8ULL, 18, 106},
    {0x6a410fe1bae79ea7ULL, 25, 510},
    {0x32dcb39eb7a9b8a9ULL, 25, 447},
    {0x85f6a1a364740b1aULL, 25, 450},
    {0x6d1806b556e48200ULL, 3, 624},
    {0x6fa400f80340d549ULL, 3, 549},
    {0x10f1dc99b340850bULL, 3, 549},
    {0x03b05375fca3e93cULL, 74, 445},
    {0xfa4db9e7bb02d342ULL, 74, 460},
    {0x1f25135a1bbfbb62ULL, 75, 481},
    {0xfd3101058f0faa6dULL, 25, 471},
    {0x91e74a38ab46bfa4ULL, 25, 528},
    {0x2536604f2b99002dULL, 25, 483},
    {0x351730402db98da0ULL, 3, 396},
    {0xa79b9bf68bb734cbULL, 3, 450},
    {0xce0a847658028b0cULL, 3, 444},
    {0x815d8f599cbcfb3bULL, 73, 526},
    {0x32f50da38b4dad9aULL, 68, 511},
    {0xc38c8e8c88f22103ULL, 73, 540},
    {0x19cbe222a2802484ULL, 25, 492},
    {0x756f297ed1ab15ffULL, 25, 399},
    {0x473812beacaffb03ULL, 25, 495},
    {0xf6eb8fa42befb37cULL, 3, 360},
    {0xe7c0a77f377a962dULL, 3, 270},
    {0x55cf49f205073bf3ULL, 3, 384},
    {0x54f8a8fc31fa6487ULL, 74, 492},
    {0xf702000cd9d4d0cdULL, 72, 468},
    {0xd85ee30dc2c8c656ULL, 77, 496},
    {0x2e4d2e05e7f165b4ULL, 25, 414},
    {0xb606a2cf4ce7572dULL, 25, 438},
    {0x47c7a9bdc1f8ecf8ULL, 25, 453},
    {0x74547ab1580f45c5ULL, 3, 573},
    {0xeac6ce3067d0470dULL, 3, 261},
    {0x91dc1ddf73d29869ULL, 3, 468},
    {0x709d20d210b2a5c6ULL, 69, 469},
    {0x75f8e6790c03036cULL, 73, 475},
    {0x19c92fb339f92f6dULL, 72, 474},
    {0xb89471095bbb3551ULL, 25, 492},
    {0x97d929ec7fb9564dULL, 25, 432},
    {0xda0684a036f59120ULL, 25, 462},
    {0x415b05174f59c0f5ULL, 3, 270},
    {0xa620bd594f4f7921ULL, 3, 198},
    {0x0bbfc8a773671ca9ULL, 3, 357},
    {0xd139fe4992c2d726ULL, 75, 505},
    {0x357a41e800e95820ULL, 69, 520},
    {0x4e495703eaad1032ULL, 68, 454},
    {0x572687b2141776d9ULL, 25, 405},
    {0xe58740752d1e62a5ULL, 25, 426},
    {0xf050b17b4e7e6c79ULL, 25, 408},
    {0xe295c654dfa06f89ULL, 3, 477},
    {0xee4978856fc03cd2ULL, 3, 252},
    {0xda14257561d89f73ULL, 3, 534},
    {0x2b3a61415238c7a0ULL, 73, 498},
    {0xff8cb269f53a2d3cULL, 72, 474},
    {0x30c768086ec824aeULL, 74, 432},
    {0xc725b6f08d7a76b2ULL, 25, 396},
    {0xe6c43840748442c6ULL, 25, 423},
    {0xcf6c73991b5ddc47ULL, 25, 504},
    {0x9c3c798cab4100cbULL, 3, 477},
    {0x0aaeee5591cd7d58ULL, 3, 273},
    {0x99dfe0e9cc5c6e42ULL, 3, 291},
    {0xb46f928dbe637e61ULL, 71, 433},
    {0xb9179184325da487ULL, 71, 468},
    {0x213100e0765d5e54ULL, 69, 465},
    {0xa281d0ac8f4cb819ULL, 25, 447},
    {0x60776c8089d7d1efULL, 25, 420},
    {0x30092a3e1d340d29ULL, 25, 441},
    {0x67c4e7236f4d671aULL, 3, 363},
    {0xa01f6e1981b5795aULL, 3, 342},
    {0x905d5fd633fdbd35ULL, 3, 390},
    {0x6a327c263a90016eULL, 76, 459},
    {0x2b4618238b3944b4ULL, 71, 484},
    {0x06146dd089f28f13ULL, 68, 498},
    {0x566e529654d31106ULL, 25, 351},
    {0x15924aefd43ab1dfULL, 25, 405},
    {0xd816824d3e169912ULL, 25, 501},
    {0x9edd026851dc9885ULL, 3, 423},
    {0xd6e4f757f4035f06ULL, 3, 189},
    {0x9081365f0f46401bULL, 3, 180},
    {0x88a794697ce7192eULL, 68, 490},
    {0x829b7cb9df3d10adULL, 73, 511},
    {0xee7fd116fc44b18fULL, 74, 478},
    {0xf2092c4a00b4ac9eULL, 120, 2052},
    {0x6f36f274b33c1db7ULL, 355, 2329},
    {0x0b28cf4fd6cc50c6ULL, 120, 2364},
    {0xfea53b8ee630d381ULL, 336, 2416},
    {0xdc8b099e819f0091ULL, 120, 2091},
    {0xda6bc989c871f17dULL, 342, 2293},
};

// Same layout, in the order of rpm_cells. The rows of size 0 share one hash, that of an empty
// sample; they are the tenth cells with n = 1, 2 and 3, whose probabilities add up to at most 0.3.
const Golden kRpm[] = {
    {0xcbf29ce484222325ULL, 0, 1},
    {0xa8c7f832281a39c5ULL, 1, 0},
    {0xa8c7f832281a39c5ULL, 1, 1},
    {0xcbf29ce484222325ULL, 0, 2},
    {0x692558b056101a44ULL, 2, 0},
    {0x89cd31291d2aefa4ULL, 1, 2},
    {0xcbf29ce484222325ULL, 0, 7},
    {0x70c9b82103059f06ULL, 3, 0},
    {0xe6bd86443df8ce07ULL, 1, 7},
    {0x6ad26a20123ba583ULL, 1, 27},
    {0xb6e90deac169e240ULL, 3, 26},
    {0xed3a3c8c2a52f1c0ULL, 2, 22},
    {0x158b33d4d6ec933bULL, 10, 481},
    {0x3eed42bf5a5d5fb5ULL, 3, 491},
    {0xfc8dfabdcd680558ULL, 25, 447},
    {0x2373f0f3170727b3ULL, 100, 4876},
    {0x9f0218409f7dd106ULL, 3, 4991},
    {0x85499dec188f4336ULL, 282, 4572},
    {0x1e9c2c3b7575ec57ULL, 10000, 485656},
    {0x435e5aae4a49a903ULL, 3, 499991},
    {0xbf872686edf05c90ULL, 28650, 449922},
    {0xbdea5f58c0a86911ULL, 3, 4999991},
    {0x6c61bd6707666ebcULL, 287304, 4495897},
};

}  // namespace

TEST(GoldenSamples, LocallyCorrelatedPoisson) {
  const auto cells = lcps_cells();
  // A mismatch ends the test here, before the loop could index past the end of the table. When
  // printing, the table is not read, so the grid may already have changed.
  if (!printing()) {
    ASSERT_EQ(cells.size(), std::size(kLcps));
  }
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const SpatialCell& c = cells[k];
    // The cell index is the seed: populations use 0 to 167 and the designs 1000 to 1167.
    const Golden got = run_spatial(ovisk_pikset::lcps, c.n, c.dim, c.coords, c.probs, c.bucket, k);
    if (printing()) {
      print(got);
    } else {
      // EXPECT rather than ASSERT, so one run lists all the cells that changed. EXPECT_TRUE shows
      // only a false value, hence the message that spells out the cell.
      EXPECT_TRUE(got == kLcps[k]) << "cell " << k << ": N " << c.n << ", dim " << c.dim << ", "
                                   << name(c.coords) << ", " << name(c.probs) << ", bucket "
                                   << c.bucket;
    }
  }
}

TEST(GoldenSamples, RandomPivotalMethod) {
  const auto cells = rpm_cells();
  if (!printing()) {
    ASSERT_EQ(cells.size(), std::size(kRpm));
  }
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const RpmCell& c = cells[k];
    // Seeds start at 5000, which keeps these populations (5000 to 5022) and their design streams
    // (6000 to 6022) apart from those of the lcps grid.
    const Golden got = run_rpm(c.n, c.probs, 5000 + k);
    if (printing()) {
      // Nothing is compared in this mode, so a pass while printing says only that the runs
      // returned no error.
      print(got);
    } else {
      EXPECT_TRUE(got == kRpm[k]) << "cell " << k << ": N " << c.n << ", " << name(c.probs);
    }
  }
}
