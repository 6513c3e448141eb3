#!/usr/bin/env bash
# CPU of the real program connected to a bus that carries nothing for it:
# the simulated bus with one IMU at 125 kbit/s, the window connected at
# 1 Mbit/s (it hears nothing, and asks for modules every 100 ms as always).
# Each PROGRAM is started in turn under Xvfb, connected, and measured; with
# several programs (e.g. this build and an earlier one) the cases alternate
# in every run, so they are measured side by side.
# Reads utime + stime of every thread from /proc before and after and prints
# the share of one core: the whole program, the GUI thread, the bus worker.
#
#   bench/cpu_idle.sh [PROGRAM...]     (default build-rel/app/korvane-manager)
# Environment: BENCH_DISPLAY (:45), BENCH_SECONDS per case (10), BENCH_RUNS (3).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build-rel/app/korvane-manager")
display="${BENCH_DISPLAY:-:45}"
seconds="${BENCH_SECONDS:-10}"
runs="${BENCH_RUNS:-3}"
ticks="$(getconf CLK_TCK)"
export DISPLAY="$display"

source "$root/bench/cpulib.sh"
start_xvfb "$display"

# Prints "total gui worker" in percent of a core for pid $1.
measure() {
    local before after
    before="$(thread_ticks "$1")"
    sleep "$seconds"
    after="$(thread_ticks "$1")"
    awk -v pid="$1" -v secs="$seconds" -v hz="$ticks" '
        NR == FNR { start[$1] = $3; next }
        { d = $3 - start[$1]; total += d; if ($1 == pid) gui += d; else if ($2 == "CANControl") worker += d }
        END { k = 100.0 / (secs * hz); printf "%.2f %.2f %.2f\n", total * k, gui * k, worker * k }' \
        <(echo "$before") <(echo "$after")
}

declare -A totals guis workers
for run in $(seq "$runs"); do
    for program in "${programs[@]}"; do
        start_connected "$program" --bus sim --sim-modules "imu:1001:2.1:125K"
        sleep 2
        read -r total gui worker < <(measure "$app")
        totals["$program"]+="$total "
        guis["$program"]+="$gui "
        workers["$program"]+="$worker "
        if [ "$run" = "$runs" ] && [ -n "${BENCH_SCREENSHOT:-}" ] && [ "$program" = "${programs[0]}" ]; then
            import -window root "$BENCH_SCREENSHOT" 2>/dev/null || true
        fi
        kill "$app"
        wait "$app" 2>/dev/null || true
    done
done

echo "CPU of one core, connected with nothing to hear, ${runs} runs of ${seconds} s each, median (min..max)"
printf "  %-40s %22s %22s %22s\n" program "program" "GUI thread" "bus worker"
for program in "${programs[@]}"; do
    line="  $(printf '%-40s' "${program#$root/}")"
    for set in "${totals[$program]}" "${guis[$program]}" "${workers[$program]}"; do
        line+="$(summary "$set")"
    done
    echo "$line"
done
