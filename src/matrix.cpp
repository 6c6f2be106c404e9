#include "ovisk_utils/fp_contract.h"

#include "matrix.h"

#include "protect.h"

namespace marlune {

HostResult<std::size_t> get_nrow(SEXP x) {
  // Reading an existing attribute allocates nothing and cannot raise.
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim == R_NilValue || !Rf_isInteger(dim) || Rf_xlength(dim) < 1)
    return err(HostError::message(Condition::WrongType, "object is not matrix"));
  // A compact (ALTREP) dim, such as 2:3, is expanded on its first reading.
  int rows = 0;
  auto read = unwind_protect([dim, &rows] {
    rows = INTEGER(dim)[0];
    return R_NilValue;
  });
  if (!read.ok()) return read.take_error();
  if (rows < 0) return err(HostError::message(Condition::InvalidSize, "dimension must be positive"));
  return static_cast<std::size_t>(rows);
}

ovisk_utils::MatrixView to_matrix(RealVector values, std::size_t nrow) {
  return ovisk_utils::MatrixView(values, nrow);
}

HostResult<ovisk_utils::MatrixView> read_data(const DataArg& arg) {
  auto nrow = get_nrow(arg.object);
  if (!nrow.ok()) return nrow.take_error();
  return to_matrix(arg.values, *nrow);
}

}  // namespace marlune
