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

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Starts PROGRAM connected; prints its pid.
start_connected() {
    local program="$1" app window=""
    QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="*.debug=false" "$program" --bus sim \
        --sim-modules "imu:1001:2.1:125K" >/dev/null 2>&1 &
    app=$!
    for _ in $(seq 50); do
        window="$(xdotool search --pid "$app" --onlyvisible --name . 2>/dev/null | head -1 || true)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { echo "no window" >&2; kill "$app"; return 1; }
    xdotool windowmove "$window" 0 0
    sleep 0.5
    # Refresh, then Initialize (at the first rate, 1M).
    xdotool mousemove 410 69 click 1
    sleep 0.5
    xdotool mousemove 133 100 click 1
    sleep 2
    echo "$app"
}

# "tid name ticks" for every thread of $1.
thread_ticks() {
    for stat in /proc/"$1"/task/*/stat; do
        awk -v tid="$(basename "$(dirname "$stat")")" '{
            s = $0; sub(/^[^(]*\(/, "", s); name = s; sub(/\).*$/, "", name); sub(/^.*\) /, "", s)
            split(s, f, " "); gsub(/ /, "_", name); print tid, name, f[12] + f[13] }' "$stat"
    done
}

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

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A totals guis workers
for run in $(seq "$runs"); do
    for program in "${programs[@]}"; do
        app="$(start_connected "$program")"
        pids+=("$app")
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
        values="$(echo "$set" | tr ' ' '\n' | grep -v '^$')"
        m="$(echo "$values" | median)"
        lo="$(echo "$values" | sort -n | head -1)"
        hi="$(echo "$values" | sort -n | tail -1)"
        line+="$(printf ' %8.2f %% (%s..%s)' "$m" "$lo" "$hi")"
    done
    echo "$line"
done
