#!/usr/bin/env bash
# Installs the package from a clean copy of this tree into library $1
# (default: R's default library), so no object files land in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/marlune"
tar -C "$root" --exclude='./build*' --exclude='./.git' --exclude='*.o' --exclude='*.so' \
  --exclude='*.Rcheck' -cf - . | tar -C "$work/marlune" -xf -
if [ -n "$lib" ]; then
  mkdir -p "$lib"
  MAKEFLAGS="-j${JOBS:-4}" R CMD INSTALL --no-test-load -l "$lib" "$work/marlune"
else
  echo "installing marlune into R's default library: $(Rscript -e 'cat(.libPaths()[1])')" >&2
  MAKEFLAGS="-j${JOBS:-4}" R CMD INSTALL "$work/marlune"
fi
