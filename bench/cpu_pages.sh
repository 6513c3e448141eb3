#!/usr/bin/env bash
# CPU of the real program with the three simulated modules streaming (about 900
# frames/s), under Xvfb: each device page shown in turn, the bus page shown, the
# window minimised (unmapped: bare Xvfb has no window manager to iconify it, and
# to Qt both are the same) and the window fully covered by another window.
# Reads utime + stime of every thread from /proc before and after each case and
# prints the share of one core: the whole program, the GUI thread, and the rest
# (the bus worker and Qt's helpers).
#
#   bench/cpu_pages.sh [PROGRAM...]     (default build-rel/app/korvane-manager)
#
# Several programs (e.g. two builds) are measured side by side: every run starts
# each of them in turn, so a change in the machine's load falls on all alike.
# The covered case also checks that covering the window stops the drawing: its
# GUI share against the device page shown just before it.
# Environment: BENCH_DISPLAY (:44), BENCH_SECONDS per case (10), BENCH_RUNS (3),
# BENCH_SCREENSHOT (/tmp/cpu_pages.png: the last program's window at the end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build-rel/app/korvane-manager")
display="${BENCH_DISPLAY:-:44}"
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

# Starts one program, opens the connection; sets app and window.
start_program() {
    QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="*.debug=false" "$1" --bus sim >/dev/null 2>&1 &
    app=$!
    pids+=($app)
    window=""
    for _ in $(seq 50); do
        window="$(xdotool search --pid "$app" --onlyvisible --name . 2>/dev/null | head -1 || true)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { echo "no window from $1" >&2; exit 1; }
    xdotool windowmove "$window" 0 0
    sleep 0.5
    # Bus page: Refresh lists the simulated channel, Initialize opens it;
    # discovery then opens one tab per module.
    xdotool mousemove 410 69 click 1
    sleep 0.5
    xdotool mousemove 133 100 click 1
    sleep 3
}

stop_program() {
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
}

# Ticks per thread: "tid name ticks" lines.
thread_ticks() {
    for stat in /proc/"$app"/task/*/stat; do
        awk -v tid="$(basename "$(dirname "$stat")")" '{
            s = $0; sub(/^[^(]*\(/, "", s); name = s; sub(/\).*$/, "", name); sub(/^.*\) /, "", s)
            split(s, f, " "); gsub(/ /, "_", name); print tid, name, f[12] + f[13] }' "$stat"
    done
}

# One measurement: prints "total gui rest" in percent of a core.
measure() {
    local before after
    before="$(thread_ticks)"
    sleep "$seconds"
    after="$(thread_ticks)"
    awk -v pid="$app" -v secs="$seconds" -v hz="$ticks" '
        NR == FNR { start[$1] = $3; next }
        { d = $3 - start[$1]; total += d; if ($1 == pid) gui += d; else rest += d }
        END { k = 100.0 / (secs * hz); printf "%.2f %.2f %.2f\n", total * k, gui * k, rest * k }' \
        <(echo "$before") <(echo "$after")
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Tab headers as laid out on a 1280x900 screen: bus page, then the three modules.
tab_x=(65 195 318 452)
cases=("bus page" "device tab 2" "device tab 3" "device tab 4" "minimised" "covered")
declare -A totals guis rests
stopped=()
for run in $(seq "$runs"); do
    for p in "${!programs[@]}"; do
        start_program "${programs[$p]}"
        shown_gui=0
        for c in "${cases[@]}"; do
            case "$c" in
            "bus page") xdotool mousemove "${tab_x[0]}" 27 click 1 ;;
            "device tab "*) xdotool mousemove "${tab_x[${c##* } - 1]}" 27 click 1 ;;
            minimised) xdotool windowunmap "$window" ;;
            covered)
                xmessage -geometry 1280x900+0+0 "covering the manager" &
                cover=$!
                pids+=($cover) ;;
            esac
            sleep 1
            read -r total gui rest < <(measure)
            totals["$p/$c"]+="$total "
            guis["$p/$c"]+="$gui "
            rests["$p/$c"]+="$rest "
            case "$c" in
            "device tab 4") shown_gui="$gui" ;;
            minimised) xdotool windowmap "$window"; sleep 0.5; xdotool mousemove "${tab_x[3]}" 27 click 1 ;;
            covered)
                kill "$cover"
                # Drawing stopped under the cover when the GUI thread took under
                # a third of what the same page took shown.
                stopped+=("$p $(awk -v c="$gui" -v s="$shown_gui" 'BEGIN { print (c * 3 < s) ? "yes" : "no" }')")
                sleep 0.5 ;;
            esac
        done
        if [ "$run" -eq "$runs" ] && [ "$p" -eq $((${#programs[@]} - 1)) ]; then
            # The device page shown last (IMU, Kelvo8 or Ovira8 by discovery order).
            xdotool mousemove "${tab_x[1]}" 27 click 1
            sleep 0.5
            import -window root "${BENCH_SCREENSHOT:-/tmp/cpu_pages.png}" 2>/dev/null || true
        fi
        stop_program
    done
done

echo "CPU of one core, ${runs} runs of ${seconds} s each, median (min..max)"
for p in "${!programs[@]}"; do
    echo "${programs[$p]}"
    printf "  %-14s %22s %22s %22s\n" case "program" "GUI thread" "other threads"
    for c in "${cases[@]}"; do
        line="  $(printf '%-14s' "$c")"
        for set in "${totals[$p/$c]}" "${guis[$p/$c]}" "${rests[$p/$c]}"; do
            values="$(echo "$set" | tr ' ' '\n' | grep -v '^$')"
            m="$(echo "$values" | median)"
            lo="$(echo "$values" | sort -n | head -1)"
            hi="$(echo "$values" | sort -n | tail -1)"
            line+="$(printf ' %8.2f %% (%s..%s)' "$m" "$lo" "$hi")"
        done
        echo "$line"
    done
    echo "  drawing stopped while covered (GUI under 1/3 of the page shown): $(printf '%s\n' "${stopped[@]}" | awk -v p="$p" '$1 == p { printf "%s ", $2 }')"
done
