#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer:  tests/fuzz/build.sh OUTDIR
# Exit status 3 when clang++ or its libFuzzer runtime is missing (Debian:
# clang, libclang-rt-14-dev).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/build/fuzz}"
mkdir -p "$out"
command -v clang++ >/dev/null || { echo "clang++ not found"; exit 3; }
echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' > "$out/probe.cpp"
clang++ -fsanitize=fuzzer "$out/probe.cpp" -o "$out/probe" 2>/dev/null || { echo "clang++ has no libFuzzer runtime"; exit 3; }

flags=(-std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root" $(pkg-config --cflags Qt5Core))
libs=($(pkg-config --libs Qt5Core))
devices=("$root"/devices/{datastream,device,imu,imuprotocol,kelvo8,kelvo8protocol,modulekind,ovira,oviraprotocol,protocol,signallayout}.cpp
         "$root"/can/{canmessage,bitrates,clock}.cpp)
clang++ "${flags[@]}" "$root/tests/fuzz/fuzz_candump.cpp" "$root/record/candumplog.cpp" \
    "$root/record/replaydriver.cpp" "${devices[@]}" "${libs[@]}" -o "$out/fuzz_candump"
clang++ "${flags[@]}" "$root/tests/fuzz/fuzz_decoders.cpp" "${devices[@]}" "${libs[@]}" -o "$out/fuzz_decoders"
