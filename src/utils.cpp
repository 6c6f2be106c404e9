/*
 * Converts between R's 32-bit integers and the core's size_t, and copies core results into new R
 * vectors. The converters report a bad value as a failed result, and the vector loops stop at the
 * first one. The builders allocate through alloc_vector, fill the memory directly and, for
 * matrices, pass the vector on to set_dim. An early return destroys the owning RObject, which
 * releases the unfinished vector.
 */
#include "ovisk_utils/fp_contract.h"

#include "utils.h"

#include <algorithm>
#include <utility>

#include "protect.h"

namespace marlune {

// R's integer NA is the smallest 32-bit value, so it is refused here as negative.
HostResult<std::size_t> i32_to_usize(std::int32_t x) {
  if (x < 0) return err(HostError::message(Condition::InvalidRange, "value must be non-negative"));
  return static_cast<std::size_t>(x);
}

HostResult<std::size_t> i32_to_nonzerousize(std::int32_t x) {
  if (x < 0) return err(HostError::message(Condition::InvalidRange, "value must be non-negative"));
  // Zero has its own message, though the condition is the same as for a negative value.
  if (x == 0) return err(HostError::message(Condition::InvalidRange, "value must be positive"));
  return static_cast<std::size_t>(x);
}

HostResult<std::int32_t> usize_to_i32(std::size_t v) {
  // 2147483647 still converts; 2147483648 is the first value reported as an overflow.
  if (v >= (std::size_t{1} << 31)) return err(HostError::message(Condition::Overflow, "cannot convert from usize to i32"));
  return static_cast<std::int32_t>(v);
}

HostResult<std::vector<std::size_t>> unit_numbers_to_ids(IntegerVector numbers) {
  std::vector<std::size_t> ids;
  ids.reserve(numbers.size());
  for (std::int32_t x : numbers) {
    // Unit 1 becomes id 0, while 0 becomes -1, which i32_to_usize refuses. The subtraction is
    // unsigned because a signed one would overflow on NA.
    const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - 1u);
    auto id = i32_to_usize(shifted);
    if (!id.ok()) return id.take_error();
    ids.push_back(*id);
  }
  return ids;
}

HostResult<std::vector<std::size_t>> counts_from_r(IntegerVector counts) {
  std::vector<std::size_t> out;
  out.reserve(counts.size());
  for (std::int32_t x : counts) {
    // Unlike unit numbers, counts are not shifted, so 0 is accepted.
    auto c = i32_to_usize(x);
    if (!c.ok()) return c.take_error();
    out.push_back(*c);
  }
  return out;
}

HostResult<RObject> return_sample(std::span<const std::size_t> ids) {
  auto out = alloc_vector(INTSXP, static_cast<R_xlen_t>(ids.size()));
  if (!out.ok()) return out;
  // The pointer stays valid through the loop: `out` keeps the vector preserved, and R does not
  // move its objects.
  int* p = INTEGER(out->get());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto v = usize_to_i32(ids[i]);
    if (!v.ok()) return v.take_error();
    p[i] = *v + 1;
  }
  return out;
}

HostResult<RObject> return_real(std::span<const double> values) {
  auto out = alloc_vector(REALSXP, static_cast<R_xlen_t>(values.size()));
  if (!out.ok()) return out;
  std::copy(values.begin(), values.end(), REAL(out->get()));
  return out;
}

namespace {

// Sets the dimensions of a result vector (a dimension of 2^31 or more is
// stored as 0, which R refuses to build and no caller asks for).
HostResult<RObject> set_dim(HostResult<RObject> out, std::size_t rows, std::size_t cols) {
  auto dim_of = [](std::size_t v) -> int {
    return v < (std::size_t{1} << 31) ? static_cast<int>(v) : 0;
  };
  const int r = dim_of(rows);
  const int c = dim_of(cols);
  SEXP x = out->get();
  auto set = unwind_protect([x, r, c] {
    SEXP dim = Rf_protect(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = r;
    INTEGER(dim)[1] = c;
    // R raises an error when the product of the dimensions differs from the length: 6 values fit 2
    // x 3 but not 2 x 4. It returns through `set` as a failure.
    Rf_setAttrib(x, R_DimSymbol, dim);
    Rf_unprotect(1);
    return R_NilValue;
  });
  if (!set.ok()) return set.take_error();
  return out;
}

}  // namespace

HostResult<RObject> return_integer_matrix(std::span<const std::int32_t> values,
                                          std::size_t rows, std::size_t cols) {
  auto out = alloc_vector(INTSXP, static_cast<R_xlen_t>(values.size()));
  if (!out.ok()) return out;
  std::copy(values.begin(), values.end(), INTEGER(out->get()));
  return set_dim(std::move(out), rows, cols);
}

HostResult<RObject> return_real_matrix(std::span<const double> values, std::size_t rows,
                                       std::size_t cols) {
  auto out = alloc_vector(REALSXP, static_cast<R_xlen_t>(values.size()));
  if (!out.ok()) return out;
  std::copy(values.begin(), values.end(), REAL(out->get()));
  return set_dim(std::move(out), rows, cols);
}

}  // namespace marlune
