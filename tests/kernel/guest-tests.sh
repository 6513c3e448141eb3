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
done

echo "guest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
