// Counts and unit numbers from R, and the builders of R results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host_error.h"

namespace marlune {

HostResult<std::size_t> i32_to_usize(std::int32_t x);
HostResult<std::size_t> i32_to_nonzerousize(std::int32_t x);
HostResult<std::int32_t> usize_to_i32(std::size_t v);

// 1-based unit numbers to 0-based ids (x - 1 in wrapping 32-bit arithmetic,
// so NA becomes 2147483647 and is left to the caller to reject).
HostResult<std::vector<std::size_t>> unit_numbers_to_ids(IntegerVector numbers);
// Non-negative counts; NA counts as negative.
HostResult<std::vector<std::size_t>> counts_from_r(IntegerVector counts);

// A sample of 0-based ids as an R integer vector of 1-based numbers, in order.
HostResult<RObject> return_sample(std::span<const std::size_t> ids);
HostResult<RObject> return_real(std::span<const double> values);
// An integer matrix filled column by column.
HostResult<RObject> return_integer_matrix(std::span<const std::int32_t> values,
                                          std::size_t rows, std::size_t cols);
// A double matrix filled column by column.
HostResult<RObject> return_real_matrix(std::span<const double> values, std::size_t rows,
                                       std::size_t cols);

}  // namespace marlune
