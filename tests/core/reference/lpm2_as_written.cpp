/*
 * Settles contests between two undecided units at a time until at most one is left, then decides
 * that one and returns the sorted sample. While more than two remain, the tree is searched anew
 * for each pair, since pivotal_step works on the same container between searches.
 */
#include "ovisk_utils/fp_contract.h"

#include "reference/lpm2_as_written.h"

#include <utility>

#include "ovisk_pikset/utils.h"
#include "ovisk_utils/kd_tree/searcher.h"
#include "ovisk_utils/result.h"

namespace reference {

using ovisk_pikset::Container;
using ovisk_pikset::Sample;
using ovisk_pikset::SampleOptions;
using ovisk_pikset::SamplingError;
using ovisk_utils::RandomSource;
using ovisk_utils::Result;
using ovisk_utils::Searcher;

Result<Sample, SamplingError> lpm_2_as_written(RandomSource& random,
                                                const SampleOptions& options) {
  OVISK_TRY(ovisk_pikset::check_spreading_data(options));
  auto built = Container::new_(random, options);
  if (!built.ok()) return built.take_error();
  Container c = std::move(built).value();
  Searcher s(*options.spreading, 1);
  while (c.indices().len() > 1) {
    std::size_t id1 = 0;
    std::size_t id2 = 0;
    const std::size_t h = c.indices().len();
    if (h == 2) {
      id1 = c.indices()[0];
      id2 = c.indices()[1];
    } else {
      id1 = c.indices()[c.draw_below(h)];
      s.find_neighbours_of_id(*c.tree(), id1);
      if (s.neighbours().empty()) {
        // One draw over h - 1 positions covers the other units, the last entry standing in for
        // id1: with entries 4, 7, 9 and id1 = 7, position 0 gives 4 and position 1 gives 9.
        const std::size_t other = c.indices()[c.draw_below(h - 1)];
        id2 = other == id1 ? c.indices()[h - 1] : other;
      } else {
        id2 = s.neighbours()[c.draw_below(s.neighbours().size())];
      }
    }
    ovisk_pikset::pivotal_step(c, id1, id2);
  }
  if (!c.decide_last_unit().ok()) ovisk_utils::panic("last unit to be decided");
  return c.take_sorted_sample();
}

}  // namespace reference
