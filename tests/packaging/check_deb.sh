#!/usr/bin/env bash
# Builds the .deb with CPack and checks it as a fresh machine would see it:
# its dependencies are the Qt 5 libraries and the C/C++ runtime only, apt can
# resolve them, and the program unpacked into an empty root finds every
# library it needs and starts.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/korvane-manager_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no single korvane-manager_*.deb"; ls "$work/out"; exit 1; }
deb="${debs[0]}"

[ "$(dpkg-deb -f "$deb" Package)" = korvane-manager ]
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
[ -n "$depends" ] || { echo "no Depends"; exit 1; }
# Every alternative of every dependency is a Qt 5 library, the runtime,
# libsocketcan (the SocketCAN driver's link settings and controller state) or
# libxcb1 (X11 visibility events of the window, which Qt's X11 platform uses too).
while read -r dep; do
    name="${dep%% *}"
    case "$name" in
        libqt5core5a|libqt5gui5|libqt5gui5-gles|libqt5widgets5|libqt5x11extras5|libc6|libgcc-s1|libstdc++6|libsocketcan2|libxcb1) ;;
        *) echo "unexpected dependency: $name"; exit 1 ;;
    esac
done < <(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//')
echo "$depends" | grep -q libqt5widgets5 || { echo "libqt5widgets5 missing from Depends"; exit 1; }
echo "$depends" | grep -q libsocketcan2 || { echo "libsocketcan2 missing from Depends"; exit 1; }

# The files a desktop needs are in the package, under /usr.
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/korvane-manager ./usr/share/applications/org.korvane.Manager.desktop \
         ./usr/share/metainfo/org.korvane.Manager.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.korvane.Manager.svg \
         ./usr/share/icons/hicolor/48x48/apps/org.korvane.Manager.png; do
    echo "$contents" | grep -q " $f\$" || { echo "not in the package: $f"; exit 1; }
done

# Unpacked into an empty root: every library resolves, nothing from the build tree.
root="$work/root"
dpkg -x "$deb" "$root"
binary="$root/usr/bin/korvane-manager"
libs="$(env -u LD_LIBRARY_PATH ldd "$binary")"
echo "$libs"
if echo "$libs" | grep -q 'not found'; then echo "unresolved libraries"; exit 1; fi
if echo "$libs" | grep -q "$build"; then echo "a library from the build tree"; exit 1; fi
env -u LD_LIBRARY_PATH "$binary" --version | grep -q '^Korvane Manager 2\.0\.0'

# It starts and keeps running (offscreen, on the simulated bus) until stopped,
# with settings kept in the scratch folder.
set +e
env -u LD_LIBRARY_PATH XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
    timeout 1 "$binary" --bus sim
rc=$?
set -e
[ $rc -eq 124 ] || { echo "the program ended by itself with status $rc"; exit 1; }

# apt can satisfy the dependencies from Debian's archive (simulated, nothing is installed).
if command -v apt-get >/dev/null; then
    apt-get -s -o Debug::NoLocking=1 install "$deb" >"$work/apt.log" 2>&1 \
        || { cat "$work/apt.log"; exit 1; }
    grep -q '^Inst korvane-manager' "$work/apt.log" || { cat "$work/apt.log"; exit 1; }
fi
echo "deb OK"
