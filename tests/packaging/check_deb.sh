#!/usr/bin/env bash
# Builds the .deb with CPack and checks it as a fresh machine would see it:
# its dependencies are the Qt 5 libraries and the C/C++ runtime only, apt can
# resolve them, and the programs unpacked into an empty root find every
# library they need and start; its changelog, copyright file and manual pages
# are there, the systemd unit and its settings too, and lintian finds no error.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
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
# libxcb1 (X11 visibility events of the window, which Qt's X11 platform uses too)
# or libmosquitto1 (publishing to an MQTT broker).
while read -r dep; do
    name="${dep%% *}"
    case "$name" in
        libqt5core5a|libqt5gui5|libqt5gui5-gles|libqt5widgets5|libqt5x11extras5|libc6|libgcc-s1|libstdc++6|libsocketcan2|libxcb1|libmosquitto1) ;;
        *) echo "unexpected dependency: $name"; exit 1 ;;
    esac
done < <(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//')
echo "$depends" | grep -q libqt5widgets5 || { echo "libqt5widgets5 missing from Depends"; exit 1; }
echo "$depends" | grep -q libsocketcan2 || { echo "libsocketcan2 missing from Depends"; exit 1; }

# The files a desktop, man and dpkg need are in the package, under /usr.
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/korvane-manager ./usr/bin/korvane-sim-node \
         ./usr/share/man/man1/korvane-manager.1.gz ./usr/share/man/man1/korvane-sim-node.1.gz \
         ./usr/share/doc/korvane-manager/changelog.Debian.gz ./usr/share/doc/korvane-manager/copyright \
         ./usr/share/applications/org.korvane.Manager.desktop \
         ./usr/share/metainfo/org.korvane.Manager.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.korvane.Manager.svg \
         ./usr/share/icons/hicolor/48x48/apps/org.korvane.Manager.png \
         ./usr/share/korvane-manager/korvane-family.dbc \
         ./lib/systemd/system/korvane-manager@.service ./etc/default/korvane-manager; do
    echo "$contents" | grep -q " $f\$" || { echo "not in the package: $f"; exit 1; }
done

# Unpacked into an empty root: every library resolves, nothing from the build tree.
root="$work/root"
dpkg -x "$deb" "$root"
binary="$root/usr/bin/korvane-manager"
for program in "$binary" "$root/usr/bin/korvane-sim-node"; do
    libs="$(env -u LD_LIBRARY_PATH ldd "$program")"
    echo "$libs"
    if echo "$libs" | grep -q 'not found'; then echo "unresolved libraries of $program"; exit 1; fi
    if echo "$libs" | grep -q "$build"; then echo "a library from the build tree in $program"; exit 1; fi
done
env -u LD_LIBRARY_PATH "$binary" --version | grep -q '^Korvane Manager 2\.0\.0'

# The service's settings are a conffile, and the unit is one systemd takes:
# an instance of it checked with the unpacked program in its ExecStart.
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/default/korvane-manager ] \
    || { echo "/etc/default/korvane-manager is not the package's conffile"; exit 1; }
grep -q -- '--headless' "$root/lib/systemd/system/korvane-manager@.service"
if command -v systemd-analyze >/dev/null; then
    sed "s|/usr/bin/korvane-manager|$binary|" "$root/lib/systemd/system/korvane-manager@.service" \
        > "$work/korvane-manager@can0.service"
    verify="$(cd "$work" && systemd-analyze verify --man=no ./korvane-manager@can0.service 2>&1)" \
        || { echo "$verify"; exit 1; }
    [ -z "$verify" ] || { echo "systemd-analyze verify: $verify"; exit 1; }
fi
env -u LD_LIBRARY_PATH "$root/usr/bin/korvane-sim-node" --help | grep -q '^Usage: korvane-sim-node '

# The changelog's first entry is the package's version; copyright and manual
# pages as the installed tree has them.
upstream="$(env -u LD_LIBRARY_PATH "$binary" --version | awk '{print $3}')"
bash "$here/check_docs.sh" "$root/usr/share/doc/korvane-manager" \
    "$root/usr/share/metainfo/org.korvane.Manager.metainfo.xml" "$upstream"
zcat "$root/usr/share/doc/korvane-manager/changelog.Debian.gz" > "$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] \
    || { echo "the changelog's first entry is not the package's version $(dpkg-deb -f "$deb" Version)"; exit 1; }
bash "$here/check_manpages.sh" "$root/usr" "$upstream"

# lintian: no error. The warnings left, and why:
#   initial-upload-closes-no-bugs: Debian's first upload of a package closes
#     its "intent to package" bug; this package is not uploaded to Debian.
command -v lintian >/dev/null || { echo "lintian is not installed (tools/deps.sh test installs it)"; exit 1; }
lintian --info "$deb" >"$work/lintian.log" 2>&1 || true
grep -v '^N:' "$work/lintian.log" | grep -v 'running with root privileges' || true
if grep -q '^E:' "$work/lintian.log"; then echo "lintian reports errors"; exit 1; fi
unexpected="$(grep '^W:' "$work/lintian.log" | grep -v ': initial-upload-closes-no-bugs ' || true)"
[ -z "$unexpected" ] || { echo "lintian warnings not accounted for above:"; echo "$unexpected"; exit 1; }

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
