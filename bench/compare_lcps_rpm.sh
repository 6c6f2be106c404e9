#!/usr/bin/env bash
# Times lcps and rpm of another checkout (the baseline) and of this one side
# by side, in one run, with the same flags: both core libraries are built in
# Release and bench_lcps_rpm.cpp of this checkout is compiled against each.
# Prints both times, their ratio and whether the two samples agree (sample
# size, uniforms drawn and hash of the ids).
#
#   bash bench/compare_lcps_rpm.sh BASELINE_CHECKOUT [WORK_DIR] [LIMIT_SECONDS]
#
# A baseline run that exceeds LIMIT_SECONDS (default 600) is stopped and
# shown as "> LIMIT".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$(cd "$1" && pwd)
work=${2:-/tmp/compare-lcps-rpm}
limit=${3:-600}
jobs=${JOBS:-4}

build() {  # checkout, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2" -j"$jobs" --target ovisk_core >/dev/null
  g++ -std=c++20 -O3 -DNDEBUG -I"$1/src" "$root/bench/bench_lcps_rpm.cpp" "$2/libovisk_core.a" \
    -o "$2/bench_lcps_rpm"
}
build "$base" "$work/before"
build "$root" "$work/after"

cases=(
  "lcps 2000 200" "lcps 2000 20" "lcps 10000 1000" "lcps 10000 100" "lcps 100000 10000" "lcps 5000 5"
  "rpm 10000000 100000" "rpm 10000000 1000000"
)
printf "%-5s %9s %7s  %10s %10s %8s  %s\n" design N n before after ratio same
for c in "${cases[@]}"; do
  read -r design n k <<<"$c"
  repeats=1
  [ "$design" = rpm ] && repeats=3
  after=$("$work/after/bench_lcps_rpm" "$design" "$n" "$k" 10 "$repeats")
  if before=$(timeout "$limit" "$work/before/bench_lcps_rpm" "$design" "$n" "$k" 10 "$repeats"); then
    tb=$(awk '{print $4}' <<<"$before")
    ta=$(awk '{print $4}' <<<"$after")
    same=$([ "$(awk '{print $7, $9, $11}' <<<"$before")" = "$(awk '{print $7, $9, $11}' <<<"$after")" ] &&
      echo yes || echo NO)
    printf "%-5s %9s %7s  %9.3fs %9.3fs %7.1fx  %s\n" "$design" "$n" "$k" "$tb" "$ta" \
      "$(awk -v b="$tb" -v a="$ta" 'BEGIN {print b / a}')" "$same"
  else
    ta=$(awk '{print $4}' <<<"$after")
    printf "%-5s %9s %7s  %10s %9.3fs %8s  %s\n" "$design" "$n" "$k" "> ${limit}s" "$ta" \
      "> $(awk -v l="$limit" -v a="$ta" 'BEGIN {printf "%.0f", l / a}')x" "-"
  fi
done
