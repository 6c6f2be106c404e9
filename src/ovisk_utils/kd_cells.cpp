#include "ovisk_utils/fp_contract.h"

#include "ovisk_utils/kd_cells.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "ovisk_utils/result.h"

namespace ovisk_utils {

namespace {

using Id = std::uint32_t;

// A double as an unsigned key in the same order (-0 and 0 alike).
std::uint64_t order_key(double v) {
  if (v == 0.0) v = 0.0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
}

// The ids 0..n-1 in order of column c, then of the id: a stable radix sort
// of the keys, a byte at a time from the lowest, of ids that start in
// order.
void sort_by_column(MatrixView x, std::size_t c, std::vector<Id>& out, std::vector<std::uint64_t>& keys,
                    std::vector<std::uint64_t>& keys_tmp, std::vector<Id>& ids_tmp) {
  const std::size_t n = x.nrow();
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<Id>(i);
    keys[i] = order_key(x.at(i, c));
  }
  constexpr unsigned bits = 8;
  constexpr std::size_t buckets = std::size_t(1) << bits;
  std::vector<std::size_t> count(buckets + 1);
  for (unsigned shift = 0; shift < 64; shift += bits) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++count[((keys[i] >> shift) & (buckets - 1)) + 1];
    // A digit that all keys share moves nothing.
    bool one = false;
    for (std::size_t b = 1; b <= buckets; ++b) {
      if (count[b] == n) one = true;
    }
    if (one) continue;
    for (std::size_t b = 0; b < buckets; ++b) count[b + 1] += count[b];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[(keys[i] >> shift) & (buckets - 1)]++;
      keys_tmp[at] = keys[i];
      ids_tmp[at] = out[i];
    }
    keys.swap(keys_tmp);
    out.swap(ids_tmp);
  }
}

struct Partition {
  std::span<const double> prob;
  MatrixView x;
  // For each column, the units in order of that column, then of the id;
  // each cell is a range [lo, hi) of the same units in every list.
  std::vector<std::vector<Id>> by_column;
  std::vector<unsigned char> left;  // 1 for the units of a cut's first part
  std::vector<Id> scratch;
  std::vector<double> sums;  // running sums of a cut
  std::vector<std::int32_t> code;
  std::int32_t next = 1;

  // Cuts the units of range [lo, hi) into k cells.
  void cut(std::size_t lo, std::size_t hi, std::size_t k) {
    const std::size_t len = hi - lo;
    if (k == 1 || len <= 1) {
      for (std::size_t r = lo; r < hi; ++r) code[by_column[0][r]] = next;
      ++next;
      return;
    }
    // The widest coordinate, the first of equal widths: each list's ends.
    std::size_t d = 0;
    double best = 0.0;
    for (std::size_t c = 0; c < x.ncol(); ++c) {
      const double width = x.at(by_column[c][hi - 1], c) - x.at(by_column[c][lo], c);
      if (c == 0 || width > best) {
        d = c;
        best = width;
      }
    }
    const std::vector<Id>& order = by_column[d];
    // The running sums, as cumsum() makes them; the last is the total as
    // sum() makes it. They do not decrease, so the units below the target
    // are those before the first running sum that reaches it.
    long double running = 0.0L;
    for (std::size_t r = lo; r < hi; ++r) {
      running += prob[order[r]];
      sums[r] = static_cast<double>(running);
    }
    double total = sums[hi - 1];
    const bool by_count = total <= 0.0;
    if (by_count) total = static_cast<double>(len);
    const std::size_t k1 = k / 2;
    const double target = total * static_cast<double>(k1) / static_cast<double>(k);
    std::size_t at = 0;
    if (by_count) {
      // Running counts 1, 2, ..., len: exact.
      while (at < len && static_cast<double>(at + 1) < target) ++at;
    } else {
      at = static_cast<std::size_t>(std::lower_bound(sums.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     sums.begin() + static_cast<std::ptrdiff_t>(hi),
                                                     target) -
                                    (sums.begin() + static_cast<std::ptrdiff_t>(lo)));
    }
    at = std::min(std::max<std::size_t>(at, 1), len - 1);
    // The other lists keep their order within each part.
    for (std::size_t r = lo; r < hi; ++r) left[order[r]] = r < lo + at ? 1 : 0;
    for (std::size_t c = 0; c < x.ncol(); ++c) {
      if (c == d) continue;
      std::vector<Id>& list = by_column[c];
      std::size_t l = lo;
      std::size_t s = 0;
      for (std::size_t r = lo; r < hi; ++r) {
        if (left[list[r]]) {
          list[l++] = list[r];
        } else {
          scratch[s++] = list[r];
        }
      }
      std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(s),
                list.begin() + static_cast<std::ptrdiff_t>(l));
    }
    cut(lo, lo + at, k1);
    cut(lo + at, hi, k - k1);
  }
};

}  // namespace

std::size_t kd_cells_max_units() { return std::size_t(0xffffffffu); }

std::vector<std::int32_t> kd_cells(std::span<const double> prob, MatrixView x, std::size_t cells) {
  const std::size_t n = prob.size();
  if (n != x.nrow()) panic("one row of data per probability");
  if (cells == 0) panic("at least one cell");
  if (n > kd_cells_max_units()) panic("units countable in 32 bits");
  if (x.ncol() == 0) panic("a column of data");
  Partition p{prob, x, std::vector<std::vector<Id>>(x.ncol()), std::vector<unsigned char>(n, 0),
              std::vector<Id>(), std::vector<double>(), std::vector<std::int32_t>(n, 0)};
  {
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint64_t> keys_tmp(n);
    std::vector<Id> ids_tmp(n);
    for (std::size_t c = 0; c < x.ncol(); ++c) {
      p.by_column[c].resize(n);
      sort_by_column(x, c, p.by_column[c], keys, keys_tmp, ids_tmp);
    }
  }
  p.scratch.resize(n);
  p.sums.resize(n);
  if (n > 0) p.cut(0, n, cells);
  return std::move(p.code);
}

}  // namespace ovisk_utils
