#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer, one command:
#   bash tools/sanitize.sh [core|package|all]      (default: all)
# core:    the C++ core tests built with CMake's MARLUNE_SANITIZE option;
# package: the R package built with -fsanitize=address,undefined through a
#          private R_MAKEVARS_USER file written here (no flags are committed),
#          then the R tests and a fuzz subset (FUZZ_CALLS, default 2000) run
#          with the sanitizer runtimes preloaded into R.
# Any sanitizer report fails the run. Build output goes to $BUILD_DIR
# (default build-asan). Exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
build=${BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-4}
mkdir -p "$build"
status=0

run_core() {
  echo "== core tests under ASan/UBSan"
  if ! cmake -S "$root" -B "$build/core" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLUNE_SANITIZE=ON \
      >"$build/core-cmake.log" 2>&1 ||
     ! cmake --build "$build/core" -j"$jobs" --target core_tests >"$build/core-build.log" 2>&1; then
    tail -30 "$build/core-cmake.log" "$build/core-build.log"
    echo "core: sanitizer build failed"
    return 1
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/core/core_tests" --gtest_brief=1 >"$build/core-tests.log" 2>&1
  local rc=$?
  tail -3 "$build/core-tests.log"
  if [ "$rc" -ne 0 ] || grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:" "$build/core-tests.log"; then
    grep -E -A20 "ERROR: (Address|Leak)Sanitizer|runtime error:" "$build/core-tests.log" | head -60
    echo "core: sanitizer run failed"
    return 1
  fi
  echo "core: no sanitizer report"
}

run_package() {
  echo "== R package under ASan/UBSan"
  local flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  local makevars="$build/Makevars-asan"
  cat >"$makevars" <<MAKEVARS
CFLAGS = $flags
CXXFLAGS = $flags
CXX20FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS
  local lib="$build/lib"
  rm -rf "$lib"
  if ! R_MAKEVARS_USER="$makevars" JOBS="$jobs" bash "$root/tools/install.sh" "$lib" \
      >"$build/install.log" 2>&1; then
    tail -30 "$build/install.log"
    echo "package: sanitizer build failed"
    return 1
  fi
  # R itself is not instrumented: the runtimes are preloaded. R keeps memory
  # until exit on purpose, so leak detection is left to valgrind.
  local preload
  preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
  local log="$build/package.log"
  (cd "$root/tests/testthat" &&
    LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1 R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    Rscript "$root/tools/run_r_tests.R") >"$log" 2>&1
  local rc_tests=$?
  LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1 R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
    Rscript "$root/tests/fuzz/fuzz.R" --calls="${FUZZ_CALLS:-2000}" --workers="$jobs" \
    --timeout=300 --out="$build/fuzz" >>"$log" 2>&1
  local rc_fuzz=$?
  grep -E "^R tests:|^FUZZ " "$log"
  if [ "$rc_tests" -ne 0 ] || [ "$rc_fuzz" -ne 0 ] ||
     grep -qE "ERROR: AddressSanitizer|runtime error:" "$log" "$build"/fuzz/* 2>/dev/null; then
    grep -E -B2 -A20 "ERROR: AddressSanitizer|runtime error:" "$log" | head -60
    echo "package: sanitizer run failed (log: $log)"
    return 1
  fi
  echo "package: no sanitizer report"
}

case "$mode" in
  core) run_core || status=1 ;;
  package) run_package || status=1 ;;
  all) run_core || status=1; run_package || status=1 ;;
  *) echo "usage: $0 [core|package|all]"; exit 2 ;;
esac
exit "$status"
