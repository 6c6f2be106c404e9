#!/usr/bin/env bash
# Runs every test suite: the C++ core tests (GoogleTest; the benchmarks are
# compiled beside them, so that they keep building) and the R tests
# (testthat) against a freshly installed copy of the package. Ends with one
# line "N passed, M failed" over all suites; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
passed=0
failed=0

echo "== core tests (C++)"
mkdir -p "$build"
if cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/cmake.log" 2>&1 &&
   cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1; then
  "$build/core_tests" --gtest_brief=1 2>&1 | tee "$build/core-tests.log"
  status=${PIPESTATUS[0]}
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$build/core-tests.log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$build/core-tests.log" | tail -1)
  total=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from.*ran.*/\1/p' "$build/core-tests.log" | tail -1)
  p=${p:-0}; f=${f:-0}
  if [ -z "$total" ]; then
    # The binary died before its summary.
    f=$((f + 1))
  elif [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  passed=$((passed + p)); failed=$((failed + f))
  echo "core: $p passed, $f failed"
else
  cat "$build/cmake.log" "$build/build.log" 2>/dev/null | tail -40
  echo "core: build failed"
  failed=$((failed + 1))
fi

echo "== core tests under ASan/UBSan"
if [ "${SKIP_SANITIZE:-0}" = 1 ]; then
  echo "skipped (SKIP_SANITIZE=1)"
elif BUILD_DIR="$build/asan" JOBS="$jobs" bash "$root/tools/sanitize.sh" core; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== other toolchains: clang with libc++, and fused multiply-adds"
# The core tests with clang and libc++; the package's golden samples when
# built with clang and libc++, and with a compiler command that fuses
# multiply-adds: the same samples everywhere.
if [ "${SKIP_PLATFORMS:-0}" = 1 ]; then
  echo "skipped (SKIP_PLATFORMS=1)"
else
  for step in clang-core clang-package fma-package; do
    if BUILD_DIR="$build/platforms" JOBS="$jobs" bash "$root/tools/check_platforms.sh" "$step"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
fi

echo "== build files"
# src/Makevars and CMake compile the same sources, by exact names.
if bash "$root/tools/check_build_lists.sh"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

echo "== R layout"
# Exported functions before helpers in each R/ file; tests named after their source.
if Rscript "$root/tools/check_r_layout.R"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

echo "== R tests (testthat)"
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
# The package is compiled with -Wall -Wextra (host layer and core alike) and
# must compile without a warning.
cat >"$build/Makevars-warnings" <<'MAKEVARS'
CFLAGS += -Wall -Wextra
CXX20FLAGS += -Wall -Wextra
MAKEVARS
if R_MAKEVARS_USER="$build/Makevars-warnings" JOBS="$jobs" "$root/tools/install.sh" "$lib" \
    >"$build/install.log" 2>&1; then
  if grep -q "warning:" "$build/install.log"; then
    grep -A3 "warning:" "$build/install.log" | head -40
    echo "package: compiler warnings"
    failed=$((failed + 1))
  else
    echo "package: compiled without warnings under -Wall -Wextra"
    passed=$((passed + 1))
  fi
  (cd "$root/tests/testthat" && R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    Rscript "$root/tools/run_r_tests.R") >"$build/r-tests.log" 2>&1
  cat "$build/r-tests.log"
  counts=$(sed -n 's/^R_COUNTS //p' "$build/r-tests.log")
  if [ -n "$counts" ]; then
    read -r p f s <<<"$counts"
    passed=$((passed + p)); failed=$((failed + f))
    echo "R: $p passed, $f failed, $s skipped"
  else
    echo "R: the test run did not finish"
    failed=$((failed + 1))
  fi
else
  tail -40 "$build/install.log"
  echo "R: package installation failed"
  failed=$((failed + 1))
fi

echo "== documentation site"
# pkgdown builds the site offline from the package installed above, and
# headless Chromium renders the vignette's page, which must not be blank.
if [ "${SKIP_SITE:-0}" = 1 ]; then
  echo "skipped (SKIP_SITE=1)"
elif [ ! -d "$lib/marlune" ]; then
  echo "site: no installed package"
  failed=$((failed + 1))
elif BUILD_DIR="$build/site" bash "$root/tools/build_site.sh" "$lib"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== fuzz (${FUZZ_CALLS:-10000} calls)"
rm -rf "$build/fuzz"
if [ -d "$lib/marlune" ]; then
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$root/tests/fuzz/fuzz.R" --calls="${FUZZ_CALLS:-10000}" \
    --workers="$jobs" --lib="$lib" --out="$build/fuzz" >"$build/fuzz.log" 2>&1
  cat "$build/fuzz.log"
  counts=$(sed -n 's/^FUZZ //p' "$build/fuzz.log")
  if [ -n "$counts" ]; then
    read -r p f calls <<<"$counts"
    passed=$((passed + p)); failed=$((failed + f))
    echo "fuzz: $p routines passed, $f failed over $calls calls"
  else
    echo "fuzz: the run did not finish"
    failed=$((failed + 1))
  fi
else
  echo "fuzz: no installed package"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
