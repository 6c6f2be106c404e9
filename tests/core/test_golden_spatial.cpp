// Golden outputs of the spatial designs and the neighbour searchers over a
// grid of population sizes, probabilities, dimensions, bucket sizes and
// coordinate kinds (random points, a regular integer grid, duplicated rows).
// Each cell folds the samples (ids in order) and the number of uniforms drawn,
// or the searchers' lists (ids, distance and weight bits, weight sums), into
// one FNV-1a hash. The hashes were taken from the searchers and designs before
// any of their speed-ups; every later change must reproduce them bit for bit.
// The cells with tied distances (grids, duplicates) were taken again once the
// searchers kept tied units in the order the traversal met them at every
// list length, instead of leaving long lists to the library's unstable sort.
//
// Run with MARLUNE_GOLDEN_PRINT=1 to print the table instead of checking it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "design_fixtures.h"
#include "golden_stream.h"
#include "ovisk_pikset/correlated_poisson.h"
#include "ovisk_pikset/pivotal_method.h"
#include "ovisk_utils/kd_tree/node.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/kd_tree/split_methods.h"
#include "scripted_random.h"

using ovisk_utils::Matrix;
using ovisk_utils::Node;
using testing_support::Population;
using testing_support::StreamRandom;

namespace {

using testing_support::Fnv;

enum class Kind { Random, Grid, Duplicates };
const char* kind_name(Kind k) {
  return k == Kind::Random ? "random" : k == Kind::Grid ? "grid" : "duplicates";
}

// Coordinates column by column. Grid: unit i at the base-`side` digits of i.
// Duplicates: each point of a random pool of n / 3 points appears about three
// times, in random order.
std::vector<double> coordinates(Kind kind, std::size_t n, std::size_t dims, std::uint64_t seed) {
  StreamRandom r(seed);
  std::vector<double> x(n * dims);
  if (kind == Kind::Random) {
    for (double& v : x) v = r.uniform();
  } else if (kind == Kind::Grid) {
    const auto side = static_cast<std::size_t>(std::ceil(std::pow(double(n), 1.0 / dims)));
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t rest = i;
      for (std::size_t c = 0; c < dims; ++c) {
        x[i + c * n] = static_cast<double>(rest % side);
        rest /= side;
      }
    }
  } else {
    const std::size_t pool = n / 3 + 1;
    std::vector<double> p(pool * dims);
    for (double& v : p) v = std::floor(r.uniform() * 1000.0) / 1000.0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = r.integer_below(pool);
      for (std::size_t c = 0; c < dims; ++c) x[i + c * n] = p[k * dims + c];
    }
  }
  return x;
}

// Equal probabilities 1 / inverse, or (inverse = 0) mixed ones in (0.01, 0.4).
std::vector<double> probabilities(std::size_t n, std::size_t inverse, std::uint64_t seed) {
  std::vector<double> p(n);
  StreamRandom r(seed);
  for (double& v : p) v = inverse ? 1.0 / static_cast<double>(inverse) : 0.01 + 0.39 * r.uniform();
  return p;
}

const std::size_t kSizes[] = {60, 400, 2500};
const std::size_t kDims[] = {1, 2, 3};
const std::size_t kBuckets[] = {1, 4, 40};
const std::size_t kInverses[] = {2, 10, 50, 0};
const Kind kKinds[] = {Kind::Random, Kind::Grid, Kind::Duplicates};

std::uint64_t seed_of(Kind kind, std::size_t n, std::size_t dims, std::size_t extra) {
  return (static_cast<std::uint64_t>(kind) + 1) * 1000003ULL + n * 7919ULL + dims * 104729ULL +
         extra * 15485863ULL;
}

using Design = testing_support::Design;

// One design over every bucket size and probability set of a cell.
std::uint64_t design_hash(Design design, Kind kind, std::size_t n, std::size_t dims,
                          bool small_only) {
  Fnv f;
  const std::vector<double> x = coordinates(kind, n, dims, seed_of(kind, n, dims, 0));
  for (const std::size_t bucket : kBuckets) {
    for (const std::size_t inverse : kInverses) {
      if (small_only && inverse == 50) continue;
      Population pop(probabilities(n, inverse, seed_of(kind, n, dims, 1)), x);
      StreamRandom random(seed_of(kind, n, dims, bucket * 100 + inverse));
      const auto sample = testing_support::run_ok(design, random, pop.options(bucket));
      f.add(std::uint64_t{sample.size()});
      for (const std::size_t id : sample) f.add(std::uint64_t{id});
      f.add(std::uint64_t{random.used()});
    }
  }
  return f.h;
}

std::uint64_t hierarchical_hash(Kind kind, std::size_t n, std::size_t dims) {
  Fnv f;
  const std::vector<double> x = coordinates(kind, n, dims, seed_of(kind, n, dims, 0));
  for (const std::size_t bucket : kBuckets) {
    for (const std::size_t inverse : {2u, 10u}) {
      // Equal probabilities with an integer sum, so the sample size is known.
      const std::size_t size = n / inverse;
      std::vector<double> p(n, static_cast<double>(size) / static_cast<double>(n));
      Population pop(p, x);
      StreamRandom random(seed_of(kind, n, dims, bucket * 100 + inverse + 7));
      const std::size_t sizes[] = {size / 3, size / 2, size - size / 3 - size / 2};
      auto groups = ovisk_pikset::hierarchical_lpm_2(random, pop.options(bucket), sizes);
      if (!groups.ok()) {
        ADD_FAILURE() << groups.error().to_string();
        return 0;
      }
      for (const auto& g : groups.value()) {
        f.add(std::uint64_t{g.size()});
        for (const std::size_t id : g) f.add(std::uint64_t{id});
      }
      f.add(std::uint64_t{random.used()});
    }
  }
  return f.h;
}

// Searchers on a tree with every third unit removed: k-nearest by id for
// several k, weighted by id and by point for mixed probabilities.
std::uint64_t searcher_hash(Kind kind, std::size_t n, std::size_t dims) {
  Fnv f;
  const Matrix data(coordinates(kind, n, dims, seed_of(kind, n, dims, 0)), n);
  const std::vector<double> p = probabilities(n, 0, seed_of(kind, n, dims, 2));
  for (const std::size_t bucket : kBuckets) {
    std::vector<std::size_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = i;
    auto built = Node::new_(data, bucket, ovisk_utils::midpoint_slide, ids);
    if (!built.ok()) {
      ADD_FAILURE() << built.error().to_string();
      return 0;
    }
    Node tree = std::move(built).value();
    for (std::size_t i = 0; i < n; i += 3) tree.traverse_and_alter_unit(i, false);

    for (const std::size_t k : {1u, 3u, 25u}) {
      ovisk_utils::Searcher s(data, k);
      for (std::size_t id = 0; id < n; ++id) {
        s.find_neighbours_of_id(tree, id);
        f.add(std::uint64_t{s.neighbours().size()});
        for (std::size_t k = 0; k < s.neighbours().size(); ++k) {
          f.add(std::uint64_t{s.neighbours()[k]});
          f.add(s.distance_at(k));
        }
      }
    }
    ovisk_utils::SearcherWeighted w(data);
    std::vector<double> point(dims);
    for (std::size_t id = 0; id < n; ++id) {
      for (int by_point = 0; by_point < 2; ++by_point) {
        double sum;
        if (by_point) {
          data.row_into(id, point);
          sum = w.find_neighbours_of_point(tree, p, point, p[id] * 0.25);
        } else {
          sum = w.find_neighbours_of_id(tree, p, id, p[id]);
        }
        f.add(sum);
        f.add(std::uint64_t{w.neighbours().size()});
        for (std::size_t k = 0; k < w.neighbours().size(); ++k) {
          f.add(std::uint64_t{w.neighbours()[k]});
          f.add(w.distance_at(k));
          f.add(w.weight_at(k));
        }
      }
    }
  }
  return f.h;
}

struct Golden {
  const char* name;
  std::uint64_t hash;
};

// Generated with MARLUNE_GOLDEN_PRINT=1 from the designs before their speed-ups.
const Golden kGolden[] = {
#include "golden_spatial.inc"
};

std::vector<Golden> compute_all() {
  std::vector<Golden> out;
  struct D {
    const char* name;
    Design run;
    std::size_t max_n;
  };
  const D designs[] = {
      {"scps", ovisk_pikset::scps, 2500},   {"lpm_1", ovisk_pikset::lpm_1, 2500},
      {"lpm_1s", ovisk_pikset::lpm_1s, 2500}, {"lpm_2", ovisk_pikset::lpm_2, 2500},
      {"lcps", ovisk_pikset::lcps, 400},
  };
  static std::vector<std::string> names;
  names.clear();
  names.reserve(2000);
  auto push = [&](std::string name, std::uint64_t h) {
    names.push_back(std::move(name));
    out.push_back({names.back().c_str(), h});
  };
  for (const Kind kind : kKinds) {
    for (const std::size_t n : kSizes) {
      for (const std::size_t dims : kDims) {
        const std::string cell =
            std::string(kind_name(kind)) + " N=" + std::to_string(n) + " d=" + std::to_string(dims);
        for (const D& d : designs)
          if (n <= d.max_n)
            push(std::string(d.name) + " " + cell,
                 design_hash(d.run, kind, n, dims, std::string(d.name) == "lcps" && n > 60));
        push("hlpm_2 " + cell, hierarchical_hash(kind, n, dims));
        push("searchers " + cell, searcher_hash(kind, n, dims));
      }
    }
  }
  return out;
}

TEST(GoldenSpatial, DesignsAndSearchersReproduceTheirPinnedOutputs) {
  const std::vector<Golden> now = compute_all();
  if (std::getenv("MARLUNE_GOLDEN_PRINT")) {
    for (const Golden& g : now) std::printf("    {\"%s\", 0x%016llxULL},\n", g.name,
                                            static_cast<unsigned long long>(g.hash));
    GTEST_SKIP() << "printed the golden table";
  }
  ASSERT_EQ(now.size(), std::size(kGolden));
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_STREQ(now[i].name, kGolden[i].name);
    EXPECT_EQ(now[i].hash, kGolden[i].hash) << now[i].name;
  }
}

// scps over probabilities with units at 0 and at 1 from the start (they stay
// out of the tree), drawn at random or with fixed uniforms (then units are
// decided in id order), over every bucket size and two probability sets.
std::uint64_t scps_extra_hash(Kind kind, std::size_t n, std::size_t dims) {
  Fnv f;
  const std::vector<double> x = coordinates(kind, n, dims, seed_of(kind, n, dims, 0));
  for (const std::size_t bucket : kBuckets) {
    for (const std::size_t inverse : {10u, 0u}) {
      std::vector<double> p = probabilities(n, inverse, seed_of(kind, n, dims, 3));
      for (std::size_t i = 0; i < n; i += 7) p[i] = 0.0;
      for (std::size_t i = 3; i < n; i += 11) p[i] = 1.0;
      Population pop(p, x);
      for (int fixed = 0; fixed < 2; ++fixed) {
        StreamRandom random(seed_of(kind, n, dims, bucket * 100 + inverse + 11 + fixed));
        std::vector<double> uniforms(n);
        StreamRandom source(seed_of(kind, n, dims, bucket * 100 + inverse + 13));
        for (double& u : uniforms) u = source.uniform();
        ovisk_pikset::SampleOptions options = pop.options(bucket);
        if (fixed) options.random_values = uniforms;
        const auto sample = testing_support::run_ok(ovisk_pikset::scps, random, options);
        f.add(std::uint64_t{sample.size()});
        for (const std::size_t id : sample) f.add(std::uint64_t{id});
        f.add(std::uint64_t{random.used()});
      }
    }
  }
  return f.h;
}

// Taken from scps before its speed-ups, like the table above.
const Golden kGoldenScpsExtra[] = {
#include "golden_scps_extra.inc"
};

TEST(GoldenSpatial, ScpsWithDecidedUnitsAndFixedUniformsReproducesItsPinnedOutputs) {
  std::vector<std::string> names;
  std::vector<std::uint64_t> hashes;
  for (const Kind kind : kKinds)
    for (const std::size_t n : kSizes)
      for (const std::size_t dims : kDims) {
        names.push_back(std::string("scps extra ") + kind_name(kind) + " N=" + std::to_string(n) +
                        " d=" + std::to_string(dims));
        hashes.push_back(scps_extra_hash(kind, n, dims));
      }
  if (std::getenv("MARLUNE_GOLDEN_PRINT")) {
    for (std::size_t i = 0; i < names.size(); ++i)
      std::printf("    {\"%s\", 0x%016llxULL},\n", names[i].c_str(),
                  static_cast<unsigned long long>(hashes[i]));
    GTEST_SKIP() << "printed the golden table";
  }
  ASSERT_EQ(names.size(), std::size(kGoldenScpsExtra));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_STREQ(names[i].c_str(), kGoldenScpsExtra[i].name);
    EXPECT_EQ(hashes[i], kGoldenScpsExtra[i].hash) << names[i];
  }
}

}  // namespace
