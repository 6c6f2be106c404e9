#!/usr/bin/env bash
# The R tests under valgrind, one command:
#   bash tools/valgrind.sh
# Installs the package into a private library ($BUILD_DIR, default
# build-valgrind), runs the testthat suite with `R -d valgrind`, and fails on
# any invalid read or write, use of uninitialised values, or definite leak.
# The interrupt test starts child processes, which run outside valgrind.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-valgrind}
mkdir -p "$build"
lib="$build/lib"
rm -rf "$lib"
if ! JOBS="${JOBS:-4}" bash "$root/tools/install.sh" "$lib" >"$build/install.log" 2>&1; then
  tail -30 "$build/install.log"
  echo "valgrind: package installation failed"
  exit 1
fi
log="$build/valgrind.log"
script="$root/tools/run_r_tests.R"
(cd "$root/tests/testthat" &&
  MARLUNE_VALGRIND=1 R_LIBS="$lib${R_LIBS:+:$R_LIBS}" R --vanilla --quiet \
    -d "valgrind --leak-check=full --errors-for-leak-kinds=definite --track-origins=yes --log-file=$log" \
    -f "$script" >"$build/r-tests.log" 2>&1)
grep -E "^R tests:" "$build/r-tests.log"
errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1 | tr -d ,)
echo "valgrind: ${errors:-?} errors, ${definite:-0} bytes definitely lost (log: $log)"
if grep -qE "^R tests: [0-9]+ passed, 0 failed" "$build/r-tests.log" && [ "${errors:-1}" -eq 0 ] &&
   [ "${definite:-0}" -eq 0 ]; then
  exit 0
fi
grep -E -A12 "Invalid (read|write)|uninitialised|definitely lost in" "$log" | head -60
exit 1
