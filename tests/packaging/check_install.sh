#!/usr/bin/env bash
# cmake --install into a temporary prefix: the program, the menu entry, the
# icons and the AppStream metadata land where a desktop looks for them, and
# the entry and the metadata validate.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

id=org.korvane.Manager
expected=(
    bin/korvane-manager
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${s}x${s}/apps/$id.png")
done
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
[ -x "$prefix/bin/korvane-manager" ] || { echo "bin/korvane-manager is not executable"; exit 1; }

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
echo "install OK"
