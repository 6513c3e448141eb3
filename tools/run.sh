#!/usr/bin/env bash
# Builds Korvane Manager and starts it on the built-in simulated bus.
# Extra arguments go to the program, e.g. tools/run.sh --sim-modules imu,kelvo8
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/deps.sh" run
"$root/tools/build.sh" build/run -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
exec "$root/build/run/app/korvane-manager" --bus sim "$@"
