#!/usr/bin/env bash
# CPU of several builds of the real program at the same moment: each runs on
# its own Xvfb display with the three simulated modules streaming and one tab
# shown, and all are measured over the same seconds, so a change in the shared
# machine's load falls on every one of them alike (runs one after another, as
# cpu_pages.sh does them, can differ by more than the builds do). Prints, per
# run, the share of one core of the whole program and of its GUI thread, then
# each program's median and its median difference to the first program.
#
#   bench/cpu_together.sh PROGRAM...
#
# Environment: BENCH_RUNS (5), BENCH_SECONDS per run (15), BENCH_TAB (4: the
# tab in discovery order, 1 = bus page, 2..4 = IMU, Kelvo8, Ovira8),
# BENCH_SETTLE (20: seconds between showing the tab and measuring, so that the
# plots hold a full window of lines, as in a long test run, not the short line of
# the first seconds), BENCH_DISPLAY_BASE (70: displays :70, :71, ...),
# BENCH_SCREENSHOT (the last program's screen in the first run, to see that the
# tab is the one meant; default /tmp/cpu_together.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
runs="${BENCH_RUNS:-5}"
seconds="${BENCH_SECONDS:-15}"
tab="${BENCH_TAB:-4}"
settle="${BENCH_SETTLE:-20}"
base="${BENCH_DISPLAY_BASE:-70}"
ticks="$(getconf CLK_TCK)"
tab_x=(65 195 318 452)
x="${tab_x[$((tab - 1))]}"

source "$root/bench/cpulib.sh"
n=${#programs[@]}
for i in $(seq 0 $((n - 1))); do start_xvfb ":$((base + i))"; done

declare -a totals guis
for r in $(seq "$runs"); do
    apps=()
    for i in $(seq 0 $((n - 1))); do
        export DISPLAY=":$((base + i))"
        start_connected "${programs[$i]}" --bus sim || exit 1
        apps+=("$app")
    done
    sleep 3
    for i in $(seq 0 $((n - 1))); do DISPLAY=":$((base + i))" xdotool mousemove "$x" 27 click 1; done
    sleep "$settle"
    if [ "$r" = 1 ]; then
        DISPLAY=":$((base + n - 1))" import -window root "${BENCH_SCREENSHOT:-/tmp/cpu_together.png}" 2>/dev/null || true
    fi
    befores=()
    for i in $(seq 0 $((n - 1))); do befores+=("$(thread_ticks "${apps[$i]}")"); done
    sleep "$seconds"
    line="run $r:"
    for i in $(seq 0 $((n - 1))); do
        read -r total gui < <(awk -v pid="${apps[$i]}" -v secs="$seconds" -v hz="$ticks" '
            NR == FNR { start[$1] = $3; next }
            { d = $3 - start[$1]; total += d; if ($1 == pid) gui += d }
            END { k = 100.0 / (secs * hz); printf "%.2f %.2f\n", total * k, gui * k }' \
            <(echo "${befores[$i]}") <(thread_ticks "${apps[$i]}"))
        totals[$i]+="$total "
        guis[$i]+="$gui "
        line+="  $total % ($gui % GUI)"
    done
    echo "$line"
    for a in "${apps[@]}"; do kill "$a" 2>/dev/null || true; done
    for a in "${apps[@]}"; do wait "$a" 2>/dev/null || true; done
done

echo "CPU of one core, tab $tab, $runs runs of $seconds s, all programs at once: median (min..max)"
first=(${totals[0]})
for i in $(seq 0 $((n - 1))); do
    mine=(${totals[$i]})
    diffs=""
    for k in "${!mine[@]}"; do diffs+="$(awk -v a="${mine[$k]}" -v b="${first[$k]}" 'BEGIN { printf "%.2f", a - b }') "; done
    printf '%s\n  program %s   GUI thread %s   minus the first, run by run: median %s\n' "${programs[$i]}" \
        "$(summary "${totals[$i]}")" "$(summary "${guis[$i]}")" "$(echo "$diffs" | tr ' ' '\n' | grep -v '^$' | median)"
done
