// A stable sort whose result is fixed by the code: elements that compare
// equal keep their order of arrival, so the outcome is the same with every
// standard library (an unstable sort leaves the order of ties to the
// library's algorithm, and a sample drawn from a tied neighbour list would
// then differ between platforms). Unlike std::stable_sort it allocates
// nothing once the caller's scratch buffer has grown to the longest input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace ovisk_utils {

// Insertion sort: stable, and fastest on the short or nearly sorted lists
// the neighbour searchers produce.
template <class T, class Less>
void insertion_sort(std::span<T> items, Less less) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    const T x = items[i];
    std::size_t j = i;
    for (; j > 0 && less(x, items[j - 1]); --j) items[j] = items[j - 1];
    items[j] = x;
  }
}

// Sorts `items` by the strict weak order `less`, stably: runs of 16 by
// insertion, then merged bottom-up through `scratch`, which only grows.
// Two adjacent runs already in order are copied, not merged.
template <class T, class Less>
void stable_sort(std::span<T> items, std::vector<T>& scratch, Less less) {
  constexpr std::size_t kRun = 16;
  const std::size_t n = items.size();
  if (n <= 2 * kRun) {
    insertion_sort(items, less);
    return;
  }
  for (std::size_t lo = 0; lo < n; lo += kRun)
    insertion_sort(items.subspan(lo, std::min(kRun, n - lo)), less);
  if (scratch.size() < n) scratch.resize(std::max(n, 2 * scratch.size()));
  T* from = items.data();
  T* to = scratch.data();
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      if (mid == hi || !less(from[mid], from[mid - 1])) {
        std::copy(from + lo, from + hi, to + lo);
        continue;
      }
      std::size_t i = lo, j = mid, k = lo;
      // The left run wins ties, which keeps equal elements in order.
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      k = std::copy(from + i, from + mid, to + k) - to;
      std::copy(from + j, from + hi, to + k);
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace ovisk_utils
