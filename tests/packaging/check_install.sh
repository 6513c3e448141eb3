#!/usr/bin/env bash
# cmake --install into a temporary prefix: the programs, the menu entry, the
# icons, the AppStream metadata, the manual pages and the package's changelog
# and copyright land where a desktop, man and dpkg look for them, and each
# validates; the manual pages name exactly the options each program's --help
# lists.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

id=org.korvane.Manager
expected=(
    bin/korvane-manager
    bin/korvane-sim-node
    share/man/man1/korvane-manager.1.gz
    share/man/man1/korvane-sim-node.1.gz
    share/doc/korvane-manager/changelog.Debian.gz
    share/doc/korvane-manager/copyright
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/korvane-manager/korvane-family.dbc
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${s}x${s}/apps/$id.png")
done
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
for program in korvane-manager korvane-sim-node; do
    [ -x "$prefix/bin/$program" ] || { echo "bin/$program is not executable"; exit 1; }
done

# Each PNG is the size its folder names.
for s in "${sizes[@]}"; do
    png="$prefix/share/icons/hicolor/${s}x${s}/apps/$id.png"
    dims="$(file -b "$png")"
    case "$dims" in
        *"PNG image data, $s x $s,"*) ;;
        *) echo "$png: $dims, expected ${s} x ${s}"; exit 1 ;;
    esac
done

desktop="$prefix/share/applications/$id.desktop"
desktop-file-validate "$desktop"
for key in Name GenericName Comment Icon Categories Exec; do
    grep -q "^$key=." "$desktop" || { echo "$id.desktop lacks $key"; exit 1; }
done
grep -q '^Categories=.*\bEngineering;' "$desktop" || { echo "Categories lacks Engineering"; exit 1; }
grep -qx "Icon=$id" "$desktop" || { echo "Icon is not $id"; exit 1; }
grep -qx "Exec=korvane-manager" "$desktop" || { echo "Exec is not korvane-manager"; exit 1; }

appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml"
# The installed program runs from its new place.
"$prefix/bin/korvane-manager" --version | grep -q '^Korvane Manager 2\.0\.0'
version="$("$prefix/bin/korvane-manager" --version | awk '{print $3}')"

bash "$here/check_manpages.sh" "$prefix" "$version"
bash "$here/check_docs.sh" "$prefix/share/doc/korvane-manager" "$prefix/share/metainfo/$id.metainfo.xml" "$version"
echo "install OK"
