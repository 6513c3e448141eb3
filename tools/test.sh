#!/usr/bin/env bash
# Builds Korvane Manager and runs every test: the whole suite in a normal
# build, again under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
export QT_QPA_PLATFORM=offscreen

"$root/tools/deps.sh" test

echo "== normal build"
"$root/tools/build.sh" build/test
(cd "$root/build/test" && ctest --output-on-failure -j"$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/tools/build.sh" build/asan -DKORVANE_SANITIZE=address -DKORVANE_BUILD_BENCH=OFF
(cd "$root/build/asan" && ctest --output-on-failure -j"$jobs")

echo "== ThreadSanitizer (the worker, its drivers, the simulated bus, the recorder and replay)"
"$root/tools/build.sh" build/tsan -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_BENCH=OFF \
    "-DKORVANE_SUBSYSTEMS=can;devices;sim;record"
(cd "$root/build/tsan" && ctest --output-on-failure -j"$jobs")
