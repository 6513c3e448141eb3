#!/usr/bin/env bash
# Checks tools/guest.sh itself on a run whose files lie under /tmp, as they do
# for a clone there: the guest must find them at their own absolute paths,
# start in the same folder, and still give every user a writable /tmp.
# One short boot; tools/test.sh runs it before the guest tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(mktemp -d /tmp/korvane-guest-check.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/sub"
echo "payload $$" > "$dir/sub/data.txt"
cat > "$dir/check.sh" <<EOF
# Runs in the guest.
fail() { echo "guest-check: \$*"; exit 1; }
[ "\$(pwd)" = "$dir" ] || fail "started in \$(pwd), not $dir"
[ "\$(cat sub/data.txt)" = "payload $$" ] || fail "sub/data.txt unreadable by its relative path"
[ "\$(cat $dir/sub/data.txt)" = "payload $$" ] || fail "$dir/sub/data.txt unreadable by its absolute path"
[ "\$(stat -c %a /tmp)" = 1777 ] || fail "/tmp has mode \$(stat -c %a /tmp), not 1777"
echo scratch > /tmp/guest-check.scratch || fail "/tmp is not writable"
echo home > "\$HOME/guest-check.home" || fail "HOME (\$HOME) is not writable"
echo "guest-check: files under /tmp found"
EOF
out="$dir.log"
trap 'rm -rf "$dir" "$out"' EXIT
set +e
(cd "$dir" && bash "$root/tools/guest.sh" --smp 1 --mem 512 --timeout 300 --file "$dir" -- sh check.sh) >"$out" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ] || ! grep -q '^guest-check: files under /tmp found' "$out"; then
    echo "FAIL guest runner with files under /tmp (status $rc):"
    tr -d '\r' < "$out" | tail -20
    exit 1
fi
echo "PASS guest runner with files under /tmp"
