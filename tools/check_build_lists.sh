#!/usr/bin/env bash
# Checks that the two builds compile the same sources, by exact file names:
# - every object of OBJECTS in src/Makevars has its source (.cpp or .c), and
#   every source under src/ (any folder, any depth) has its object there;
# - the sources in src/'s subfolders (the core libraries) are exactly the
#   sources that CMake compiles (it reads them from OBJECTS), asked from CMake
#   itself. The top-level host files are compiled only by R.
# - no include climbs out of its folder with "../": every include is written
#   from src/.
# - every C++ source under src/ includes ovisk_utils/fp_contract.h first,
#   so that no expression of the library is fused into a multiply-add, and
#   none uses what libc++ 14 and older Apple toolchains lack (<memory_resource>,
#   floating-point to_chars / from_chars).
# - no host unit below the typed entries includes their header lib.h.
# Prints each difference and exits non-zero when there is one.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# OBJECTS, with its line continuations joined, one object per line.
sed -e ':a' -e '/\\$/N; s/\\\n/ /; ta' "$root/src/Makevars" |
  sed -n 's/^[[:space:]]*OBJECTS[[:space:]]*[+:]*=[[:space:]]*//p' | tr -s ' \t' '\n' |
  sed '/^$/d' | sort >"$work/objects"
if [ -n "$(uniq -d "$work/objects")" ]; then
  uniq -d "$work/objects" | sed 's/^/src\/Makevars lists twice: /'
  status=1
fi
sort -u -o "$work/objects" "$work/objects"

(cd "$root/src" && find . -type f \( -name '*.cpp' -o -name '*.c' \) | sed 's|^\./||' | sort) \
  >"$work/sources"
sed 's/\.\(cpp\|c\)$/.o/' "$work/sources" | sort >"$work/source-objects"

comm -23 "$work/objects" "$work/source-objects" | sed 's/^/src\/Makevars lists an object without a source: /'
comm -13 "$work/objects" "$work/source-objects" | sed 's/^/src\/Makevars does not list the object of: /'
[ -n "$(comm -3 "$work/objects" "$work/source-objects")" ] && status=1

# What CMake compiles, from its compilation database.
if cmake -S "$root" -B "$work/cmake" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/cmake.log" 2>&1; then
  sed -n 's|^[[:space:]]*"file":[[:space:]]*"\(.*\)",\{0,1\}$|\1|p' \
    "$work/cmake/compile_commands.json" | grep "^$root/src/" | sed "s|^$root/src/||" |
    sort -u >"$work/cmake-sources"
  grep '/' "$work/sources" >"$work/core-sources" || true
  comm -13 "$work/cmake-sources" "$work/core-sources" | sed 's/^/CMake does not compile: src\//'
  comm -23 "$work/cmake-sources" "$work/core-sources" | sed 's/^/CMake compiles a host file or a missing source: src\//'
  [ -n "$(comm -3 "$work/cmake-sources" "$work/core-sources")" ] && status=1
else
  tail -20 "$work/cmake.log"
  echo "CMake configuration failed"
  status=1
fi

# The first include of every C++ source.
while IFS= read -r f; do
  first=$(grep -m1 '^#include' "$root/src/$f")
  if [ "$first" != '#include "ovisk_utils/fp_contract.h"' ]; then
    echo "src/$f does not include ovisk_utils/fp_contract.h first"
    status=1
  fi
done < <(grep '\.cpp$' "$work/sources")
if grep -rnE '#include "\.\./' "$root/src" "$root/tests/core" "$root/bench" >"$work/climbs"; then
  sed 's/^/an include climbs with ..\/ (write it from src\/): /' "$work/climbs"
  status=1
fi
if grep -rnE '<memory_resource>|std::pmr::|std::(to|from)_chars' "$root/src" >"$work/unportable"; then
  sed 's/^/not in libc++ 14 or older Apple toolchains: /' "$work/unportable"
  status=1
fi

# The entries sit on top of the host: lib.h, their declarations, is included
# by the entries (lib*.cpp) and by the guarded layer that calls them, never
# by a unit below them (the random source, progress, protection, conversion).
for f in "$root"/src/*.cpp "$root"/src/*.c "$root"/src/*.h; do
  case $(basename "$f") in lib*.cpp | guarded.cpp) continue ;; esac
  if grep -q '^#include "lib.h"' "$f"; then
    echo "src/$(basename "$f") is below the entries but includes lib.h"
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  echo "build lists agree: $(wc -l <"$work/objects") objects, $(grep -c / "$work/sources") core sources"
fi
exit "$status"
