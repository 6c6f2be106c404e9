#include "ovisk_utils/fp_contract.h"

#include "ovisk_pikset/rpm_compact.h"

#include <algorithm>
#include <optional>

#include "ovisk_utils/result.h"
#include "ovisk_utils/utils.h"

namespace ovisk_pikset {

using ovisk_utils::panic;
using ovisk_utils::RandomSource;

namespace {

using Sample = std::vector<std::size_t>;

// The uniform stream of a run, with room to draw some uniforms before they
// are used. Taken in order, the uniforms are the source's own, one for one.
class UniformsAhead {
 public:
  static constexpr std::size_t kRoom = 64;

  explicit UniformsAhead(RandomSource& random)
      : random_(random), per_word_(random.uniforms_per_word()) {}

  double uniform() {
    if (taken_ == drawn_) {
      ++taken_;
      ++drawn_;
      return random_.uniform();
    }
    return waiting_[taken_++ % kRoom];
  }
  // The same integers as RandomSource::integer_below, from this stream.
  std::size_t integer_below(std::size_t n) {
    const Attempt& a = attempts_[taken_ % kRoom];
    if (a.at == taken_ && a.n == n && a.k) {
      taken_ += per_word_;
      return *a.k;
    }
    while (true) {
      const double u1 = uniform();
      const double u2 = uniform();
      const std::optional<std::size_t> k =
          per_word_ == 2 ? ovisk_utils::integer_from_uniforms(u1, u2, n)
                         : ovisk_utils::integer_from_lattice_uniforms(u1, u2, uniform(), n);
      if (k) return *k;
    }
  }
  // The uniforms of one attempt of integer_below: 2, or 3 for a source of
  // 30 bits per uniform.
  std::size_t per_word() const { return per_word_; }
  // Draws uniforms until `count` wait (count <= kRoom). The caller makes
  // sure that the run takes every one of them.
  void draw_until(std::size_t count) {
    while (drawn_ - taken_ < count) waiting_[drawn_++ % kRoom] = random_.uniform();
  }
  std::size_t waiting() const { return drawn_ - taken_; }
  // The attempt of integer_below(n) on the per_word() uniforms `offset`
  // places on (offset + per_word() <= waiting()); remembered, so that
  // integer_below(n) starting there takes its outcome instead of working it
  // out again.
  std::optional<std::size_t> attempt_ahead(std::size_t offset, std::size_t n) {
    const std::size_t at = taken_ + offset;
    const double u1 = waiting_[at % kRoom];
    const double u2 = waiting_[(at + 1) % kRoom];
    const std::optional<std::size_t> k =
        per_word_ == 2
            ? ovisk_utils::integer_from_uniforms(u1, u2, n)
            : ovisk_utils::integer_from_lattice_uniforms(u1, u2, waiting_[(at + 2) % kRoom], n);
    attempts_[at % kRoom] = {at, n, k};
    return k;
  }

 private:
  RandomSource& random_;
  std::size_t per_word_;
  std::size_t taken_ = 0;
  std::size_t drawn_ = 0;
  // An attempt worked out ahead: uniforms from stream index `at` on, bound n.
  struct Attempt {
    std::size_t at = static_cast<std::size_t>(-1);
    std::size_t n = 0;
    std::optional<std::size_t> k;
  };
  double waiting_[kRoom];
  Attempt attempts_[kRoom];
};

// Each contest of the random pivotal method reads two entries of the
// undecided list at random positions, then the two units' probabilities and,
// on removal, the positions of the unit that goes and of the unit moved into
// its place: each a read at random in an array of the population's size.
// This loop keeps a list of its own, each unit's probability beside its id,
// so that a contest reads two entries, one cache line each.
// Removal swaps the last entry into the freed place, as the undecided list
// does, so the list order, and with it every draw, is the same.
//
// The positions of a contest are known as soon as its uniforms are. While
// the list is long, the loop draws the uniforms of the contest kAhead places
// on and fetches that contest's two entries into the cache while the
// contests before it run. It guesses the list length then as one removal per
// contest (two go only when a pair's sum lands on 0 or 1); a wrong guess
// only fetches entries that are not used. A contest with three or more units
// left takes at least per_contest_ uniforms (two integer draws of per_word()
// uniforms each, then one: five, or seven for a source of 30 bits per
// uniform), and kAhead + 1 contests remove at most 2 (kAhead + 1) units, so
// while 2 kAhead + 3 units are left every uniform drawn ahead is taken by a
// contest that surely comes: the stream is the same uniform for uniform.
class CompactRandomPivotal {
 public:
  static constexpr std::size_t kAhead = 8;
  static constexpr std::size_t kMostPerContest = 7;
  static_assert(kMostPerContest * (kAhead + 1) <= UniformsAhead::kRoom);

  // The list of all units, those already at 0 or 1 decided first, in id
  // order, each removal moving the then last entry into the freed place as
  // the container does.
  CompactRandomPivotal(RandomSource& random, std::span<const double> probabilities, double eps)
      : uniforms_(random), per_contest_(2 * uniforms_.per_word() + 1), eps_(eps) {
    const std::size_t n = probabilities.size();
    list_.reserve(n);
    ovisk_utils::prefer_large_pages(list_.data(), n * sizeof(Entry));
    sample_.reserve(n);
    for (std::size_t id = 0; id < n; ++id) list_.push_back({probabilities[id], id});
    // Entries move only towards the front, into places freed before, so
    // while id is below the list length it sits at its own position.
    std::size_t id = 0;
    for (; id < n && id < list_.size(); ++id) decide(id);
    if (id == n) return;
    // The ids left to look at were all moved: find them by their positions.
    const std::size_t first = id;
    std::vector<std::size_t> position(n - first);
    for (std::size_t k = 0; k < list_.size(); ++k)
      if (list_[k].id >= first) position[list_[k].id - first] = k;
    for (; id < n; ++id) {
      const std::size_t k = position[id - first];
      if (!decide(k)) continue;
      if (k < list_.size() && list_[k].id >= first) position[list_[k].id - first] = k;
    }
  }

  Sample run() {
    while (list_.size() > 1) contest_once();
    if (list_.size() == 1) {
      const Entry last = list_[0];
      if (!(last.p >= 0.0 && last.p <= 1.0)) panic("last unit probability in [0, 1]");
      if (last.p == 1.0 || (last.p != 0.0 && uniforms_.uniform() < last.p))
        sample_.push_back(last.id);
      list_.clear();
    }
    if (uniforms_.waiting() != 0) panic("every uniform drawn ahead to be used");
    std::sort(sample_.begin(), sample_.end());
    return std::move(sample_);
  }

 private:
  struct Entry {
    double p;
    std::size_t id;
  };

  void contest_once() {
    const std::size_t h = list_.size();
    std::size_t k1 = 0;
    std::size_t k2 = 1;
    // With exactly two left they are paired in list order, without a draw.
    if (h > 2) {
      if (h >= 2 * kAhead + 3) fetch_ahead(h);
      k1 = uniforms_.integer_below(h);
      // The partner is drawn over all positions but the last; drawing k1's
      // own position gives the last entry instead.
      const std::size_t k = uniforms_.integer_below(h - 1);
      k2 = k == k1 ? h - 1 : k;
    }
    const double u = uniforms_.uniform();
    const auto [p1, p2] = contest(u, list_[k1].p, list_[k2].p);
    list_[k1].p = p1;
    list_[k2].p = p2;
    // When k1 goes, the last entry moves to k1, and k2 with it if it was last.
    if (decide(k1) && k2 == h - 1) k2 = k1;
    decide(k2);
  }

  void fetch_ahead(std::size_t h) {
    uniforms_.draw_until(per_contest_ * (kAhead + 1));
    const std::size_t at = per_contest_ * kAhead;
    const std::size_t len = h - kAhead;
    const std::optional<std::size_t> k1 = uniforms_.attempt_ahead(at, len);
    const std::optional<std::size_t> k =
        uniforms_.attempt_ahead(at + uniforms_.per_word(), len - 1);
    if (k1) __builtin_prefetch(&list_[*k1], 1);
    if (k) __builtin_prefetch(&list_[*k], 1);
  }

  // Takes out the entry at position k if its unit is decided.
  bool decide(std::size_t k) {
    const Entry e = list_[k];
    const bool one = e.p >= 1.0 - eps_;
    if (!one && !(e.p <= eps_)) return false;
    if (one) sample_.push_back(e.id);
    list_[k] = list_.back();
    list_.pop_back();
    return true;
  }

  UniformsAhead uniforms_;
  std::size_t per_contest_;
  double eps_;
  std::vector<Entry> list_;
  Sample sample_;
};

}  // namespace

std::vector<std::size_t> rpm_compact(RandomSource& random, std::span<const double> probabilities,
                                     double eps) {
  CompactRandomPivotal design(random, probabilities, eps);
  return design.run();
}

}  // namespace ovisk_pikset
