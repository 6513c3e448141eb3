#!/usr/bin/env bash
# The installed manual pages: compressed as Debian asks, free of groff's and
# man's warnings (the check lintian makes), of the program's version, and
# naming exactly the options the program's --help lists.
#   check_manpages.sh PREFIX VERSION
set -euo pipefail
prefix="$1"
version="$2"
export MANPAGER=cat PAGER=cat

for program in korvane-manager korvane-sim-node; do
    page="$prefix/share/man/man1/$program.1.gz"
    gzip -t "$page"
    # gzip -n: no file name in the header (FLG bit 3), so builds do not differ.
    flags="$(od -An -tu1 -j3 -N1 "$page" | tr -d ' ')"
    [ $((flags & 8)) -eq 0 ] || { echo "$page keeps a file name (not gzip -n)"; exit 1; }

    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { echo "$program.1: $warnings"; exit 1; }

    source="$(zcat "$page")"
    echo "$source" | grep -q "^\.TH ${program^^} 1 .*\"Korvane Manager $version\"" \
        || { echo "$program.1: .TH does not name section 1 and Korvane Manager $version"; exit 1; }
    echo "$source" | grep -qx "$program \\\\- .*" || { echo "$program.1: no NAME line"; exit 1; }

    # ASCII rendering, wide enough that no option is broken across lines.
    text="$(LC_ALL=C MANWIDTH=400 man -l "$page" 2>/dev/null)"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
        echo "$text" | grep -qx "$section" || { echo "$program.1 has no $section section"; exit 1; }
    done
    options() { grep -o -- '--[a-z][a-z-]*[a-z]' | sort -u; }
    help_options="$( { "$prefix/bin/$program" --help; echo --help; } | options)"
    # The options the SYNOPSIS and OPTIONS sections give (EXAMPLES may use another program's).
    page_options="$(echo "$text" | awk '/^[A-Z]/ {keep = ($0 == "SYNOPSIS" || $0 == "OPTIONS")} keep' | options)"
    if [ "$help_options" != "$page_options" ]; then
        echo "$program.1 and $program --help name different options (< --help, > manual page):"
        diff <(echo "$help_options") <(echo "$page_options") || true
        exit 1
    fi
    echo "$program.1: $(echo "$page_options" | tr '\n' ' ')"
done
