# Shared by the CPU benchmarks (sourced): Xvfb, the real program started and
# connected, CPU ticks of every thread from /proc, medians.
# Processes started here are killed on exit.
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    # Until they are gone: a server still shutting down removes the display's socket
    # under one that a benchmark started right after this one has put there.
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# start_xvfb DISPLAY
start_xvfb() {
    # Another server on the display (one still shutting down) would take our program,
    # or take the display's socket with it as it goes.
    local waited=0
    while DISPLAY="$1" xdotool getdisplaygeometry >/dev/null 2>&1; do
        [ $waited -lt 50 ] || { echo "display $1 is in use" >&2; return 1; }
        sleep 0.2
        waited=$((waited + 1))
    done
    Xvfb "$1" -screen 0 1280x900x24 >/dev/null 2>&1 &
    local server=$!
    pids+=($server)
    # A program started before the server answers gives up (aborts).
    for _ in $(seq 50); do
        kill -0 "$server" 2>/dev/null || { echo "Xvfb $1 did not start" >&2; return 1; }
        DISPLAY="$1" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    echo "Xvfb $1 does not answer" >&2
    return 1
}

# start_connected PROGRAM ARGS...: starts PROGRAM with ARGS on $DISPLAY, moves
# its window to the top left corner, then on the bus page Refresh lists the
# channels and Initialize opens the first at the first rate (1M). Sets `app`
# (its pid) and `window`.
start_connected() {
    local program="$1"
    shift
    QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="*.debug=false" "$program" "$@" >/dev/null 2>&1 &
    app=$!
    pids+=($app)
    window=""
    # The first window found may be gone again before it can be moved.
    for _ in $(seq 50); do
        window="$(xdotool search --pid "$app" --onlyvisible --name . 2>/dev/null | head -1 || true)"
        [ -n "$window" ] && xdotool windowmove "$window" 0 0 2>/dev/null && break
        window=""
        sleep 0.2
    done
    [ -n "$window" ] || { echo "no window" >&2; return 1; }
    sleep 0.5
    xdotool mousemove 410 69 click 1
    sleep 0.5
    xdotool mousemove 133 100 click 1
}

# thread_ticks PID: "tid name ticks" (utime + stime) for every thread.
thread_ticks() {
    for stat in /proc/"$1"/task/*/stat; do
        awk -v tid="$(basename "$(dirname "$stat")")" '{
            s = $0; sub(/^[^(]*\(/, "", s); name = s; sub(/\).*$/, "", name); sub(/^.*\) /, "", s)
            split(s, f, " "); gsub(/ /, "_", name); print tid, name, f[12] + f[13] }' "$stat"
    done
}

# Median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# summary VALUES: "median % (min..max)" of space-separated values.
summary() {
    local values m lo hi
    values="$(echo "$1" | tr ' ' '\n' | grep -v '^$')"
    m="$(echo "$values" | median)"
    lo="$(echo "$values" | sort -n | head -1)"
    hi="$(echo "$values" | sort -n | tail -1)"
    printf ' %8.2f %% (%s..%s)' "$m" "$lo" "$hi"
}
