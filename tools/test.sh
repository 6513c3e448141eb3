#!/usr/bin/env bash
# Builds Korvane Manager and runs every test: the whole suite in a normal
# build, again under AddressSanitizer + UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, and then the SocketCAN tests inside a
# Debian kernel under qemu (tools/guest.sh), where CAN sockets exist.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
export QT_QPA_PLATFORM=offscreen

"$root/tools/deps.sh" test

echo "== normal build"
"$root/tools/build.sh" build/test -DKORVANE_SUBSYSTEMS=all
(cd "$root/build/test" && ctest --output-on-failure -j"$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/tools/build.sh" build/asan -DKORVANE_SUBSYSTEMS=all -DKORVANE_SANITIZE=address -DKORVANE_BUILD_BENCH=OFF
(cd "$root/build/asan" && ctest --output-on-failure -j"$jobs")

echo "== ThreadSanitizer (the worker, its drivers, the simulated bus, the recorder and replay, the pages, the window, the monitor, the session, the publisher and the end-to-end tests)"
"$root/tools/build.sh" build/tsan -DKORVANE_SUBSYSTEMS=all -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_BENCH=OFF
(cd "$root/build/tsan" && ctest --output-on-failure -j"$jobs" -R "^(can|sim|devices|record|pages|app|e2e|kernel|monitor|session|publish|dbc)_")

echo "== libFuzzer, 60 s each: the candump parser and replay, the decoders"
fuzz="$root/build/fuzz"
# Only a missing clang or libFuzzer runtime (status 3) skips them; a target
# that does not build fails the run.
fuzz_status=0
bash "$root/tests/fuzz/build.sh" "$fuzz" >"$fuzz.log" 2>&1 || fuzz_status=$?
if [ "$fuzz_status" -eq 0 ]; then
    mkdir -p "$fuzz/corpus-candump" "$fuzz/corpus-decoders"
    "$fuzz/fuzz_candump" -max_total_time=60 -max_len=4096 "$fuzz/corpus-candump" "$root/tests/fuzz/corpus/candump"
    "$fuzz/fuzz_decoders" -max_total_time=60 "$fuzz/corpus-decoders"
elif [ "$fuzz_status" -eq 3 ]; then
    echo "fuzz runs skipped: $(tail -n 1 "$fuzz.log")"
else
    cat "$fuzz.log" >&2
    echo "fuzz targets do not build" >&2
    exit 1
fi

echo "== Real kernel under qemu: the SocketCAN tests in the guest (normal and ASan builds; the driver under TSan)"
# The runner itself first, on files under /tmp (one short boot).
bash "$root/tools/guest-check.sh"
# Each build's guest tests, the node and the library double they load.
guest_files=()
add_guest_files() {
    local dir="$1"; shift
    for f in "$@"; do guest_files+=(--file "$root/$dir/$f"); done
}
kernel_tests=(tests/can/can_tst_socketcandriver tests/kernel/kernel_tst_kernelsocketcan)
window_tests=(tests/kernel/kernel_tst_kernelmanager tests/app/app_tst_busproblem
              tests/can/libkorvane_fakepcan_nowrite.so sim/korvane-sim-node app/korvane-manager)
add_guest_files build/test "${kernel_tests[@]}" "${window_tests[@]}"
add_guest_files build/asan "${kernel_tests[@]}" "${window_tests[@]}"
add_guest_files build/tsan tests/kernel/kernel_tst_kernelsocketcan
(cd "$root" && bash tools/guest.sh --smp 2 --timeout 1200 "${guest_files[@]}" \
    --file tests/kernel/guest-tests.sh --file tests/lsan.supp --file tests/can/tsan.supp \
    -- sh tests/kernel/guest-tests.sh build/test build/asan build/tsan)
