#!/usr/bin/env bash
# The package's changelog and copyright file as Debian reads them: the
# changelog parses and its first entry is this version; the copyright file is
# in the machine-readable format, gives every licence it names a text, takes
# the project's licence from the AppStream metadata (and the metadata's own
# licence for that file), and covers the icons; every path it names exists.
#   check_docs.sh DOCDIR METAINFO VERSION
set -euo pipefail
doc="$1"
metainfo="$2"
version="$3"
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

changelog="$doc/changelog.Debian.gz"
gzip -t "$changelog"
flags="$(od -An -tu1 -j3 -N1 "$changelog" | tr -d ' ')"
[ $((flags & 8)) -eq 0 ] || { echo "$changelog keeps a file name (not gzip -n)"; exit 1; }
zcat "$changelog" > "$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = korvane-manager ] \
    || { echo "the changelog is not korvane-manager's"; exit 1; }
entry="$(dpkg-parsechangelog -l "$work/changelog" -S Version)"
case "$entry" in
    "$version"-[0-9]*) ;;
    *) echo "the changelog's first entry is $entry, not $version-REVISION"; exit 1 ;;
esac
echo "changelog: $entry"

python3 - "$doc/copyright" "$metainfo" "$source_root" <<'PY'
import glob, os, re, sys
copyright, metainfo, root = sys.argv[1:]

def fail(text):
    print("copyright: " + text)
    sys.exit(1)

paragraphs = []
for block in re.split(r"\n\s*\n", open(copyright, encoding="utf-8").read().strip()):
    fields, name = {}, None
    for line in block.split("\n"):
        if line.startswith((" ", "\t")):
            if name is None:
                fail("a continuation line opens a paragraph: " + line)
            fields[name] += "\n" + line.strip()
        else:
            name, _, value = line.partition(":")
            if not _:
                fail("not a field: " + line)
            fields[name] = value.strip()
    paragraphs.append(fields)

header = paragraphs[0]
if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    fail("the first paragraph does not name the machine-readable format")
files = [p for p in paragraphs[1:] if "Files" in p]
licences = {p["License"].split("\n")[0]: p["License"] for p in paragraphs[1:] if "Files" not in p}
for name, text in licences.items():
    if "\n" not in text:
        fail("the License paragraph of %s has no text" % name)

meta = open(metainfo, encoding="utf-8").read()
project = re.search(r"<project_license>(.*?)</project_license>", meta).group(1)
metadata = re.search(r"<metadata_license>(.*?)</metadata_license>", meta).group(1)

covered = {}
for p in files:
    for key in ("Copyright", "License"):
        if not p.get(key):
            fail("Files: %s has no %s" % (p["Files"], key))
    name = p["License"].split("\n")[0]
    if "\n" not in p["License"] and name not in licences:
        fail("%s (Files: %s) has no text and no License paragraph" % (name, p["Files"]))
    for pattern in p["Files"].split():
        covered[pattern] = name
        if pattern != "*" and not glob.glob(os.path.join(root, pattern)):
            fail("Files: %s matches nothing in the source tree" % pattern)

if covered.get("*") != project:
    fail("Files: * is %s, the metadata's project_license is %s" % (covered.get("*"), project))
metainfo_source = "packaging/org.korvane.Manager.metainfo.xml.in"
if covered.get(metainfo_source) != metadata:
    fail("%s is %s, its metadata_license is %s" % (metainfo_source, covered.get(metainfo_source), metadata))
if "packaging/icons/*" not in covered:
    fail("the icons (packaging/icons/*) have no paragraph")
print("copyright: " + ", ".join("%s: %s" % item for item in covered.items()))
PY
