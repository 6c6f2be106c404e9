#!/usr/bin/env bash
# The same samples with other toolchains, one command per build:
#   bash tools/check_platforms.sh [clang-core|clang-package|fma-package|all]  (default: all)
# clang-core:    the C++ core tests built with clang and libc++ (GoogleTest
#                built from Debian's sources in /usr/src/googletest), golden
#                pins included;
# clang-package: the package built with clang++ -stdlib=libc++ (as on macOS),
#                then its golden samples;
# fma-package:   the package built by a compiler command that itself fuses
#                multiply-adds (g++ -mfma -ffp-contract=fast), then its golden
#                samples, which must not change.
# Needs Debian's clang, libc++-dev and libc++abi-dev (and an x86-64 processor
# with FMA for the last). Builds into $BUILD_DIR (default build-platforms);
# every compiler setting goes through a private R_MAKEVARS_USER file written
# here. Exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
build=${BUILD_DIR:-$root/build-platforms}
jobs=${JOBS:-4}
mkdir -p "$build"
status=0

run_clang_core() {
  echo "== core tests with clang and libc++"
  if ! CC=clang CXX=clang++ CXXFLAGS=-stdlib=libc++ LDFLAGS=-stdlib=libc++ \
      cmake -S "$root" -B "$build/clang-core" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DMARLUNE_GTEST_SOURCE=/usr/src/googletest >"$build/clang-cmake.log" 2>&1 ||
     ! cmake --build "$build/clang-core" -j"$jobs" >"$build/clang-build.log" 2>&1; then
    tail -30 "$build/clang-cmake.log" "$build/clang-build.log"
    echo "clang core: build failed"
    return 1
  fi
  if grep -q "warning:" "$build/clang-build.log"; then
    grep -A3 "warning:" "$build/clang-build.log" | head -30
    echo "clang core: compiler warnings"
    return 1
  fi
  "$build/clang-core/core_tests" --gtest_brief=1 >"$build/clang-core-tests.log" 2>&1
  local rc=$?
  tail -2 "$build/clang-core-tests.log"
  [ "$rc" -eq 0 ] || { grep -B2 -A8 "Failure" "$build/clang-core-tests.log" | head -40; return 1; }
  echo "clang core: the core tests pass"
}

# The package built through the Makevars text $2 into a library of its own,
# then its golden-sample tests.
run_package() {
  local name=$1 makevars=$2 lib="$build/$1-lib"
  echo "== golden samples of the package built with $name"
  printf '%s\n' "$makevars" >"$build/$name-Makevars"
  rm -rf "$lib"
  if ! R_MAKEVARS_USER="$build/$name-Makevars" JOBS="$jobs" "$root/tools/install.sh" "$lib" \
      >"$build/$name-install.log" 2>&1; then
    tail -30 "$build/$name-install.log"
    echo "$name: package installation failed"
    return 1
  fi
  if grep -q "warning:" "$build/$name-install.log"; then
    grep -A3 "warning:" "$build/$name-install.log" | head -30
    echo "$name: compiler warnings"
    return 1
  fi
  (cd "$root/tests/testthat" && R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript -e '
    suppressPackageStartupMessages({ library(testthat); library(marlune) })
    res <- as.data.frame(test_file("test-golden-samples.R", reporter = "summary",
                                   stop_on_failure = FALSE))
    quit(status = if (any(res$failed > 0 | res$error) || nrow(res) == 0) 1 else 0)') \
    >"$build/$name-golden.log" 2>&1
  local rc=$?
  tail -5 "$build/$name-golden.log"
  [ "$rc" -eq 0 ] || { echo "$name: golden samples differ"; return 1; }
  echo "$name: the golden samples are the same"
}

run_clang_package() {
  run_package clang "CXX20 = clang++ -stdlib=libc++
CXX20FLAGS = -g -O2 -Wall -Wextra"
}

run_fma_package() {
  run_package fma "CXX20 = g++ -mfma -ffp-contract=fast
CXX20FLAGS = -g -O2 -Wall -Wextra"
}

case "$mode" in
  clang-core) run_clang_core || status=1 ;;
  clang-package) run_clang_package || status=1 ;;
  fma-package) run_fma_package || status=1 ;;
  all)
    run_clang_core || status=1
    run_clang_package || status=1
    run_fma_package || status=1
    ;;
  *) echo "usage: check_platforms.sh [clang-core|clang-package|fma-package|all]"; exit 2 ;;
esac
exit "$status"
