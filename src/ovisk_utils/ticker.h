// The steps of long loops, marked for a host that may end a run there.
#pragma once

namespace ovisk_utils {

// A loop that runs long without handing control back (a tree build, a
// design that draws nothing for a while, an estimator's queries) ticks its
// ticker now and then. A host ends the run from a tick by throwing its own
// exception, which unwinds the loop like any other; the base ticks ignore
// it. A tick reads and changes nothing of the run, so every result is the
// same with or without a ticker.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void tick() {}
};

}  // namespace ovisk_utils
