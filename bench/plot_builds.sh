#!/usr/bin/env bash
# Our page's frame time in several builds of plot_page_bench, measured by turns:
# each round runs every build once (short runs, all on one CPU), so a change in
# the shared machine's load falls on all of them alike; prints each build's
# median, lower quartile and minimum of the per-run medians (ms per frame).
# One process draws one library at a time here (warm caches, as in the
# benchmark's default mode): this compares builds, not libraries.
#
#   bench/plot_builds.sh PLOT_PAGE_BENCH...
#
# Environment: BENCH_ROUNDS (31), BENCH_SIZE (samples per row, 1200),
# BENCH_FRAMES per run (60), BENCH_CPU (the CPU to run on, 3).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PLOT_PAGE_BENCH..." >&2; exit 2; }
rounds="${BENCH_ROUNDS:-31}"
size="${BENCH_SIZE:-1200}"
frames="${BENCH_FRAMES:-60}"
cpu="${BENCH_CPU:-3}"
declare -A times
for ((round = 0; round < rounds; ++round)); do
    for program in "$@"; do
        ms=$(taskset -c "$cpu" "$program" --libraries ostrel --frames "$frames" --warmup 15 --sizes "$size" 2>&1 \
             | awk '$1 == "ostrel" && $2 ~ /^[0-9]/ { print $2 }')
        times[$program]="${times[$program]:-} $ms"
    done
done
echo "ostrel ms per frame, $size samples per row, $rounds rounds of $frames frames: median, lower quartile, minimum"
for program in "$@"; do
    echo "${times[$program]}" | tr ' ' '\n' | grep . | sort -n \
        | awk -v name="$program" '{ v[NR] = $1 } END { printf "  %-50s %.3f  %.3f  %.3f\n", name, v[int((NR + 1) / 2)], v[int(NR / 4) + 1], v[1] }'
done
