// Small numeric conversions and memory hints shared by the core.
#pragma once

#include <cstddef>
#include <vector>

namespace ovisk_utils {

// A count as a double; counts of 2^32 or more are an invariant failure.
double count_to_float(std::size_t count);

// Asks the system to back the not yet touched memory [data, data + bytes)
// with large pages where it can (on Linux), so that an array read at random
// costs fewer address-translation misses. A hint: nothing changes where it
// is not taken.
void prefer_large_pages(void* data, std::size_t bytes);

// Room for n elements in an empty vector, with large pages preferred for it.
template <class T>
void reserve_preferring_large_pages(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  prefer_large_pages(v.data(), n * sizeof(T));
}

}  // namespace ovisk_utils
