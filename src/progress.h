// Progress of a long design, reported to an R function that the package's R
// code sets for the length of a call (the routine `call_progress`). Without
// one, nothing here calls R.
#pragma once

#include "host_error.h"

namespace marlune {

// Thrown when the progress function ended with an R unwind (an error, an
// interrupt, a jump to a restart). It unwinds the core like any C++
// exception; the guarded layer resumes R's unwind once every C++ object of
// the call is gone, so the R condition ends the call as it is.
struct ProgressUnwound {
  SEXP token;
};

namespace detail {
// The function set by `call_progress`, preserved; null when none is set.
extern SEXP progress_function;
}  // namespace detail

inline bool progress_on() { return detail::progress_function != nullptr; }

// Calls the progress function with the fraction of units decided. R's
// random-number state is written back before, so that R code in it sees the
// stream where the design stands, and put back as it was written and read
// again after: what the function draws (a progress handler may) or assigns
// to .Random.seed changes nothing of the design's stream.
void report_progress(double fraction);

// Sets the progress function (R_NilValue for none), releasing the one set
// before: the body of the routine `call_progress`.
void set_progress_function(SEXP callback);

}  // namespace marlune
