#!/usr/bin/env bash
# Builds the documentation site with pkgdown, offline, from the package
# installed in LIB (default: R's library path), then renders the vignette's
# page in headless Chromium and checks that the screenshot is not blank:
#   bash tools/build_site.sh [LIB]
# The site goes to $BUILD_DIR/site (default build-site/site), the screenshot
# to $BUILD_DIR/vignette.png. Needs the Debian packages r-cran-pkgdown,
# r-cran-png and chromium.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-site}
lib=${1:-}
site="$build/site"
shot="$build/vignette.png"
rm -rf "$site" "$shot" "$build/chromium"
mkdir -p "$build"
if [ -n "$lib" ]; then export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"; fi

# pkgdown.internet = FALSE: no look-up of CRAN or Bioconductor for the
# sidebar's links and the release dates of the news. The examples and the
# vignette run against the installed package, not a fresh build of src/.
(cd "$root" && Rscript -e '
  options(pkgdown.internet = FALSE)
  pkgdown::build_site(".", override = list(destination = commandArgs(TRUE)[1]),
                      devel = FALSE, install = FALSE, new_process = FALSE, preview = FALSE)
' "$site") >"$build/pkgdown.log" 2>&1 || { tail -40 "$build/pkgdown.log"; echo "site: pkgdown failed"; exit 1; }

page="$site/articles/from-frame-to-estimate.html"
for f in "$site/index.html" "$site/reference/index.html" "$site/news/index.html" "$page"; do
  [ -s "$f" ] || { echo "site: $f is missing"; exit 1; }
done

# As root Chromium refuses its sandbox; a profile of its own keeps it off
# the user's; a time budget lets the page's scripts settle.
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "site: chromium is not installed"; exit 1; }
timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage \
  --no-first-run --hide-scrollbars --user-data-dir="$build/chromium" \
  --window-size=1200,1600 --virtual-time-budget=5000 \
  --screenshot="$shot" "file://$page" >"$build/chromium.log" 2>&1 || true
[ -s "$shot" ] || { tail -20 "$build/chromium.log"; echo "site: chromium made no screenshot"; exit 1; }

# Not blank: a page of text and figures has many colours and a share of
# pixels that are not white; an empty or failed page has neither.
Rscript -e '
  img <- png::readPNG(commandArgs(TRUE)[1])
  rgb <- img[, , 1:3]
  codes <- round(rgb[, , 1] * 255) * 65536 + round(rgb[, , 2] * 255) * 256 + round(rgb[, , 3] * 255)
  colours <- length(unique(as.vector(codes)))
  ink <- mean(rowSums(matrix(rgb, ncol = 3)) < 2.85)
  cat(sprintf("site: vignette screenshot %d x %d, %d colours, %.1f %% not white\n",
              ncol(codes), nrow(codes), colours, 100 * ink))
  if (colours < 32 || ink < 0.01) {
    cat("site: the vignette page renders blank\n")
    quit(status = 1)
  }
' "$shot"
echo "site: built in $site"
