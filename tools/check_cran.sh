#!/usr/bin/env bash
# R CMD check --as-cran on a freshly built tarball, one command:
#   bash tools/check_cran.sh
# Builds in $BUILD_DIR (default build-check). The compiled library is built
# without debugging information through a private R_MAKEVARS_USER file, so
# that the installed-size note reflects the package rather than the -g of the
# machine's default flags. Needs a LaTeX installation for the PDF manual.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-check}
rm -rf "$build"
mkdir -p "$build"
cd "$build"
R CMD build "$root" >build.log 2>&1 || { tail -30 build.log; exit 1; }
printf 'CFLAGS = -O2\nCXXFLAGS = -O2\nCXX20FLAGS = -O2\n' >nodebug.mk
R_MAKEVARS_USER="$build/nodebug.mk" _R_CHECK_SYSTEM_CLOCK_=0 \
  R CMD check --as-cran marlune_*.tar.gz >check.log 2>&1 || true
grep -E '^\* .*(WARNING|NOTE|ERROR)' -A8 check.log || true
status=$(grep '^Status:' check.log || echo "Status: check did not finish")
echo "$status"
[ "$status" = "Status: OK" ]
