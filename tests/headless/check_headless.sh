#!/bin/bash
# Runs of the real program with no display: check_headless.sh PROGRAM MODE [FAKE_LIBRARY_DIR]
#   sigterm   SIGTERM ends a recording run with status 0, its files whole
#   sighup    SIGHUP starts a second recording folder
#   lost      a bus that goes and stays away past --retry: status 1
#   back      a bus that comes back within --retry: the run goes on
#   missing   --connect to a channel that is not there: status 2, one line
#   convert   --convert of a run's bus.log gives the run's module files
set -u
prog=$1
mode=$2
fakedir=${3:-}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
pid=
fail() { echo "FAIL: $*"; echo "--- stderr:"; cat "$work/err" 2>/dev/null; exit 1; }

# Waits up to 30 s for `count` lines matching `pattern` in the run's stderr.
await() {
  local pattern=$1 count=${2:-1}
  for _ in $(seq 300); do
    [ "$(grep -c -- "$pattern" "$work/err" 2>/dev/null)" -ge "$count" ] && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  fail "no $count line(s) '$pattern'"
}

start() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$@" 2>"$work/err" &
  pid=$!
}

finish() {
  wait $pid
  rc=$?
  pid=
}

# Every file of a recording folder whole: each CSV row has its header's
# field count, every bus.log line is a frame, events.csv ends with the stop.
check_whole() {
  local dir=$1
  [ -s "$dir/bus.log" ] || fail "$dir/bus.log empty"
  grep -vqE '^\([0-9]+\.[0-9]{6}\) [A-Za-z0-9]+ [0-9A-F]{3,8}#[0-9A-F]*( T)?$' "$dir/bus.log" \
    && fail "$dir/bus.log has a line that is not a frame"
  tail -n 1 "$dir/events.csv" | grep -q ',record stop,' || fail "$dir/events.csv does not end with its stop"
  local csvs=0
  for f in "$dir"/*-*.csv; do
    [ -e "$f" ] || continue
    csvs=$((csvs + 1))
    python3 - "$f" <<'PY' || fail "$f is not whole"
import csv, sys
rows = [r for r in csv.reader(l for l in open(sys.argv[1]) if not l.startswith('#'))]
header, body = rows[0], rows[1:]
assert body, "no readings"
assert all(len(r) == len(header) for r in body), "a row of another width"
assert open(sys.argv[1], 'rb').read().endswith(b'\n'), "cut short"
PY
  done
  [ $csvs -eq 3 ] || fail "$csvs module files in $dir, 3 expected"
}

case $mode in
sigterm)
  start "$prog" --bus sim --headless --record "$work/rec"
  await 'module found' 3
  sleep 1
  kill -TERM $pid
  finish
  [ $rc -eq 0 ] || fail "status $rc after SIGTERM"
  grep -q 'bus lost' "$work/err" && fail "the stop was told as a lost bus"
  grep -q ',connection lost,' "$work/rec"/*/events.csv && fail "the recording tells the stop as a lost bus"
  [ $(ls "$work/rec" | wc -l) -eq 1 ] || fail "not one folder"
  check_whole "$work/rec"/*
  ;;
sighup)
  start "$prog" --bus sim --headless --record "$work/rec"
  await 'module found' 3
  # Readings in the first folder too: a module's file opens with its first row.
  sleep 1
  kill -HUP $pid
  await 'recording in' 2
  sleep 1
  kill -TERM $pid
  finish
  [ $rc -eq 0 ] || fail "status $rc"
  [ $(ls "$work/rec" | wc -l) -eq 2 ] || fail "$(ls "$work/rec" | wc -l) folders after SIGHUP, 2 expected"
  for d in "$work/rec"/*; do check_whole "$d"; done
  # The second folder knows the modules from its start.
  second=$(ls -d "$work/rec"/* | tail -n 1)
  [ $(grep -c ',module found,' "$second/events.csv") -eq 3 ] || fail "the second folder lists no modules"
  ;;
lost)
  FAKEPCAN_LOSE_AFTER_MS=1000 LD_LIBRARY_PATH=$fakedir start "$prog" --bus pcan --headless --retry 2 --record "$work/rec"
  await 'connected'
  finish
  [ $rc -eq 1 ] || fail "status $rc when the bus stayed away"
  grep -q 'did not come back within 2 s' "$work/err" || fail "no line saying the bus stayed away"
  grep -q ',connection lost,' "$work/rec"/*/events.csv || fail "the recording does not tell the loss"
  tail -n 1 "$work/rec"/*/events.csv | grep -q ',record stop,' || fail "the recording was not closed"
  ;;
back)
  FAKEPCAN_LOSE_AFTER_MS=1000 FAKEPCAN_BACK_AFTER_MS=1500 LD_LIBRARY_PATH=$fakedir \
    start "$prog" --bus pcan --headless --retry 10
  await 'bus lost'
  await 'bus back'
  kill -TERM $pid
  finish
  [ $rc -eq 0 ] || fail "status $rc after the bus came back"
  ;;
missing)
  out=$(env -u DISPLAY QT_QPA_PLATFORM= "$prog" --bus sim --headless --connect can9 2>&1); rc=$?
  echo "$out"
  [ $rc -eq 2 ] || fail "status $rc"
  [ $(echo "$out" | grep -v '^korvane\.' | wc -l) -eq 1 ] || fail "not one line"
  echo "$out" | grep -q "can9" || fail "the line does not name the channel"
  # The window says the same, once the channels are listed.
  out=$(QT_QPA_PLATFORM=offscreen timeout 30 "$prog" --bus sim --connect 7@500K 2>&1); rc=$?
  echo "$out"
  [ $rc -eq 2 ] || fail "window: status $rc"
  [ $(echo "$out" | grep -c -- "--connect") -eq 1 ] || fail "window: not one line"
  ;;
convert)
  start "$prog" --bus sim --headless --record "$work/rec"
  await 'module found' 3
  sleep 3
  kill -TERM $pid
  finish
  [ $rc -eq 0 ] || fail "live run: status $rc"
  live=$(ls -d "$work/rec"/*)
  "$prog" --convert "$live/bus.log" --out "$work/conv" 2>"$work/err" || fail "convert failed"
  conv=$(ls -d "$work/conv"/*)
  check_whole "$conv"
  cmp -s "$live/bus.log" "$conv/bus.log" || fail "bus.log differs"
  python3 - "$live" "$conv" <<'PY' || fail "the converted folder differs from the live one"
import csv, glob, os, sys
live, conv = sys.argv[1:]
# Times: the live rows are timed at each frame's arrival, bus.log at its
# hand-off from the worker, a few milliseconds apart at most.
TOLERANCE = 0.010
names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(live, '*-*.csv')))
assert names == sorted(os.path.basename(p) for p in glob.glob(os.path.join(conv, '*-*.csv'))), "other files"
for name in names:
    a = open(os.path.join(live, name)).read().splitlines()
    b = open(os.path.join(conv, name)).read().splitlines()
    ha = [l for l in a if l.startswith('#')]
    hb = [l for l in b if l.startswith('#')]
    assert ha == hb, (name, "settings", ha, hb)
    ra = list(csv.reader(l for l in a if not l.startswith('#')))
    rb = list(csv.reader(l for l in b if not l.startswith('#')))
    assert ra[0] == rb[0], (name, "columns")
    assert len(ra) == len(rb), (name, "rows", len(ra), len(rb))
    # Zero of the live folder is its start, of the converted one its first frame.
    offset = float(ra[1][0]) - float(rb[1][0])
    for x, y in zip(ra[1:], rb[1:]):
        assert x[1:] == y[1:], (name, x, y)
        assert abs(float(x[0]) - float(y[0]) - offset) <= TOLERANCE, (name, x[0], y[0])
def found(folder):
    rows = csv.reader(open(os.path.join(folder, 'events.csv')))
    return [(r[3], r[4]) for r in rows if len(r) > 4 and r[2] in ('module found', 'module lost')]
assert found(live) == found(conv), (found(live), found(conv))
assert len(found(live)) == 3
PY
  # candump -l's own log of the same bus: no " T" marks, another interface
  # name. The same module files come out of it.
  sed -e 's/ T$//' -e 's/) sim0 /) can0 /' "$live/bus.log" > "$work/candump.log"
  "$prog" --convert "$work/candump.log" --out "$work/plain" 2>"$work/err" || fail "convert of candump's log failed"
  plain=$(ls -d "$work/plain"/*)
  for f in "$conv"/*-*.csv; do
    cmp -s "$f" "$plain/$(basename "$f")" || fail "$(basename "$f") differs from candump's log"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "PASS: $mode"
