#!/usr/bin/env bash
# Our page's frame time in several builds of plot_page_bench, measured by turns:
# each round runs every build once (short runs, all on one CPU), so a change in
# the shared machine's load falls on all of them alike; prints each build's
# median, lower quartile and minimum of the per-run medians (ms per frame).
# By default each run draws our page alone (warm caches, as in the
# benchmark's default mode); BENCH_BESIDE=floor (or qwt, ...) has that library
# take turns with it frame by frame in each run, as --interleave does. This
# compares builds, not libraries.
#
#   bench/plot_builds.sh PLOT_PAGE_BENCH...
#
# Environment: BENCH_ROUNDS (31), BENCH_SIZE (samples per row, 1200),
# BENCH_FRAMES per run (60), BENCH_CPU (the CPU to run on, 3), BENCH_BESIDE.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PLOT_PAGE_BENCH..." >&2; exit 2; }
rounds="${BENCH_ROUNDS:-31}"
size="${BENCH_SIZE:-1200}"
frames="${BENCH_FRAMES:-60}"
cpu="${BENCH_CPU:-3}"
libraries=ostrel
[ -z "${BENCH_BESIDE:-}" ] || libraries="ostrel,$BENCH_BESIDE --interleave"
declare -A times
for ((round = 0; round < rounds; ++round)); do
    for program in "$@"; do
        # The benchmark's exit status tells about its targets, not about the run.
        # shellcheck disable=SC2086
        ms=$({ taskset -c "$cpu" "$program" --libraries $libraries --frames "$frames" --warmup 15 --sizes "$size" 2>&1 || true; } \
             | awk '$1 == "ostrel" && $2 ~ /^[0-9]/ { print $2 }')
        times[$program]="${times[$program]:-} $ms"
    done
done
echo "ostrel ms per frame (--libraries $libraries), $size samples per row, $rounds rounds of $frames frames: median, lower quartile, minimum"
for program in "$@"; do
    echo "${times[$program]}" | tr ' ' '\n' | grep . | sort -n \
        | awk -v name="$program" '{ v[NR] = $1 } END { printf "  %-50s %.3f  %.3f  %.3f\n", name, v[int((NR + 1) / 2)], v[int(NR / 4) + 1], v[1] }'
done
