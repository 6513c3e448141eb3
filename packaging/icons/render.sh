#!/usr/bin/env bash
# Renders the hicolor PNGs from the SVG; run after changing the SVG and commit
# the result (the build does not need a renderer). Needs rsvg-convert
# (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" org.korvane.Manager.svg -o "org.korvane.Manager-$size.png"
done
