# Runs inside the test kernel (tools/guest.sh, busybox sh): the SocketCAN
# tests of each build folder given, then one closing line with the totals.
# Every test function must run there: a skip counts as a failure, except the
# ones named below that only a kernel without CAN can reach.
#   sh tests/kernel/guest-tests.sh build/test [build/asan ...]
root="$(pwd)"
passed=0
failed=0
# Skips a kernel with CAN sockets cannot avoid: "test binary:count".
allowed_skips="can_tst_socketcandriver:1"

allowed() {
    for entry in $allowed_skips; do
        [ "${entry%%:*}" = "$1" ] && { echo "${entry##*:}"; return; }
    done
    echo 0
}

# run_test FLAVOUR BINARY [ENV...]
run_test() {
    flavour="$1"; binary="$2"; shift 2
    name="$(basename "$binary")"
    label="$flavour/$name${TEST_LABEL:+ ($TEST_LABEL)}"
    log="/tmp/$flavour-$name${TEST_LABEL:+-$TEST_LABEL}.log"
    start="$(date +%s)"
    env "$@" "$binary" $TEST_FUNCTIONS > "$log" 2>&1
    status=$?
    totals="$(grep '^Totals:' "$log" | tail -1)"
    skipped="$(echo "$totals" | sed -n 's/.* \([0-9]*\) skipped.*/\1/p')"
    [ -z "$skipped" ] && skipped=0
    grep -E '^KORVANE-' "$log"
    if [ "$status" -eq 0 ] && [ -n "$totals" ] && [ "$skipped" -le "$(allowed "$name")" ]; then
        passed=$((passed + 1))
        echo "PASS $label: $totals ($(( $(date +%s) - start )) s)"
    else
        failed=$((failed + 1))
        echo "FAIL $label (exit $status): ${totals:-no totals}"
        grep -E '^(FAIL|SKIP|QFATAL|   Loc|   Actual|   Expected)|ERROR|Sanitizer|runtime error' "$log" | head -40
        # A sanitizer's report whole, else the end of the log.
        if grep -q 'Sanitizer' "$log"; then
            echo "--- sanitizer report of $label:"
            sed -n '/^WARNING: ThreadSanitizer\|^==[0-9]*==ERROR/,/^SUMMARY/p' "$log" | head -150
        else
            echo "--- last lines of $label:"
            grep -v 'propagateSizeHints' "$log" | tail -15
        fi
    fi
}

# run_headless FLAVOUR DIR: the program headless on can0, no display,
# against korvane-sim-node on can1 (one emulated bus), stopped by SIGTERM:
# its three modules found, their files whole, exit status 0.
run_headless() {
    flavour="$1"; dir="$2"; shift 2
    program="$dir/app/korvane-manager"
    node="$dir/sim/korvane-sim-node"
    [ -x "$program" ] && [ -x "$node" ] || return 0
    label="$flavour/korvane-manager --headless"
    log="/tmp/$flavour-headless.log"
    out="/tmp/$flavour-headless"
    rm -rf "$out"
    problem=""
    for link in can0 can1; do
        # The real ip: busybox sh prefers its own applet, which knows no CAN links.
        /usr/sbin/ip link set "$link" down && /usr/sbin/ip link set "$link" type can bitrate 1000000 \
            && /usr/sbin/ip link set "$link" up || problem="cannot set $link to 1M"
    done
    "$node" --interface can1 --sim-modules imu:1001,ovira8:2001,kelvo8:3001 > /tmp/$flavour-node.log 2>&1 &
    node_pid=$!
    env -u DISPLAY "$@" "$program" --bus socketcan --interfaces can0 --headless --record "$out" > "$log" 2>&1 &
    pid=$!
    found=0
    for _ in $(seq 600); do
        found="$(grep -c 'module found' "$log")"
        [ "$found" -ge 3 ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    [ "$found" -ge 3 ] && sleep 3
    kill -TERM $pid 2>/dev/null
    wait $pid
    status=$?
    kill -TERM $node_pid 2>/dev/null
    wait $node_pid
    folder="$(ls -d "$out"/* 2>/dev/null | head -1)"
    [ "$found" -ge 3 ] || problem="$problem; $found of 3 modules found"
    [ "$status" -eq 0 ] || problem="$problem; exit $status"
    for f in IMU-1001 Ovira8-2001 Kelvo8-3001; do
        [ "$(grep -vc '^#' "$folder/$f.csv" 2>/dev/null)" -gt 10 ] || problem="$problem; few rows in $f.csv"
    done
    tail -n 1 "$folder/events.csv" 2>/dev/null | grep -q ',record stop,' || problem="$problem; events.csv not closed"
    if [ -z "$problem" ]; then
        passed=$((passed + 1))
        echo "PASS $label: 3 modules, $(wc -l < "$folder/bus.log") frames recorded"
    else
        failed=$((failed + 1))
        echo "FAIL $label: $problem"
        tail -15 "$log"
    fi
}

for dir in "$@"; do
    flavour="$(basename "$dir")"
    env_extra="QT_LOGGING_RULES=korvane.*.debug=false;ostrel.*.debug=false"
    export QTEST_FUNCTION_TIMEOUT=600000
    case "$flavour" in
        asan)
            # The host's full unwinding on every allocation makes a window
            # under emulation some sixty times slower; the frame-pointer
            # unwinder still lets the suppressions find Qt's own leaks.
            set -- ASAN_OPTIONS=fast_unwind_on_malloc=1:detect_leaks=1:abort_on_error=1 \
                LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
        tsan)
            set -- TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1 suppressions=$root/tests/can/tsan.supp" ;;
        *)
            set -- ;;
    esac
    t="$dir/tests"
    for vcan in vcan0 can0; do
        [ -x "$t/can/can_tst_socketcandriver" ] || continue
        TEST_LABEL="$vcan" run_test "$flavour" "$t/can/can_tst_socketcandriver" "$env_extra" KORVANE_TEST_VCAN="$vcan" "$@"
    done
    TEST_LABEL=
    # Under ThreadSanitizer: the driver and the worker under load and faults.
    if [ "$flavour" = tsan ]; then
        TEST_FUNCTIONS="floodIsReceivedWhole kernelDropsAreReported linkSetDownIsIllegalHardware controllerStatesKeepTheChannel busOffEndsTheChannel"
    fi
    for binary in "$t/kernel/kernel_tst_kernelsocketcan" "$t/kernel/kernel_tst_kernelmanager" \
                  "$t/app/app_tst_busproblem"; do
        [ -x "$binary" ] || continue
        # Sanitized and emulated, the whole job passed four times with
        # batches and then ran for minutes once: it runs in the normal build
        # only; the faults run in both.
        if [ "$flavour" = asan ] && [ "${binary##*/}" = kernel_tst_kernelmanager ]; then
            TEST_FUNCTIONS="linkSetDownMidRun interfaceDeletedMidRun"
            run_test "$flavour" "$binary" "$env_extra" "$@"
            TEST_FUNCTIONS=
        else
            run_test "$flavour" "$binary" "$env_extra" "$@"
        fi
    done
    TEST_FUNCTIONS=
    [ "$flavour" = tsan ] || run_headless "$flavour" "$dir" "$env_extra" "$@"
done

echo "guest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
