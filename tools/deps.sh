#!/usr/bin/env bash
# Installs the Debian 12 packages one job needs:
#   deps.sh run    building and running the manager (tools/run.sh)
#   deps.sh test   that plus the tests and benchmarks (tools/test.sh)
# Quick when everything is already there.
set -euo pipefail

# Building and running.
# libsocketcan: CAN link settings and controller state of the SocketCAN driver.
# libxcb1-dev, libqt5x11extras5-dev: telling a window covered by others on X11.
# libmosquitto-dev: publishing readings to an MQTT broker.
run_packages=(cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools fonts-dejavu-core libsocketcan-dev
              libxcb1-dev libqt5x11extras5-dev libmosquitto-dev)

# Tests and benchmarks only; add packages a test needs here.
test_packages=(
    xvfb xauth xdotool imagemagick          # screenshots and driving the window
    libqcustomplot-dev libqwt-qt5-dev       # the plot benchmarks' comparison libraries
    desktop-file-utils appstream            # validating the menu entry and metadata
    dpkg-dev file lintian                   # building the .deb (dpkg-shlibdeps) and checking it
    systemd                                 # systemd-analyze verify of the service unit
    python3-can can-utils python3-pandas    # reading recordings back with other tools
    python3-canmatrix canmatrix-utils python3-lxml  # our DBC files decoded and converted (KCD) by canmatrix
    mosquitto mosquitto-clients openssl     # a broker of the tests' own, its witness and certificates
    x11-utils                               # xmessage: the CPU benchmark covers the window
    clang libclang-rt-14-dev                # the libFuzzer targets (tests/fuzz)
    # The test kernel under qemu (tools/guest.sh): the emulator, the guest's
    # shell and tools, and what builds its image. The kernel package itself
    # is downloaded by tools/guest.sh, not installed.
    qemu-system-x86 busybox-static iproute2 cpio kmod util-linux
)

case "${1:-}" in
    run) packages=("${run_packages[@]}") ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
