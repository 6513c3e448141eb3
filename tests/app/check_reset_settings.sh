#!/usr/bin/env bash
# --reset-settings forgets what the program remembered; without it the
# remembered choices stay. Settings live in a scratch XDG_CONFIG_HOME.
set -euo pipefail
program="$1"
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME="$config"
file="$config/Korvane/korvane-manager.conf"
mkdir -p "$(dirname "$file")"
printf '[Bus]\nbitRate=2\nkind=sim\n\n[Ovira8]\ngraphScale=250\n' >"$file"

"$program" --version >/dev/null
grep -q '^bitRate=2' "$file" || { echo "settings lost without --reset-settings"; exit 1; }

"$program" --reset-settings --version >/dev/null
if grep -q 'bitRate\|graphScale\|kind' "$file"; then
    echo "--reset-settings left:"; cat "$file"; exit 1
fi
echo "reset OK"
