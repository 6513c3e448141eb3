#!/usr/bin/python3
"""Our DBC files read by other tools: canmatrix, python-can and canconvert.

  check_dbc.py load FILE=FRAMES...     canmatrix loads each file with no warning
                                       and finds FRAMES frames in it
  check_dbc.py convert FILE DIR        canconvert writes FILE as KCD and as SYM
                                       into DIR, and the KCD reads back the same
  check_dbc.py decode FILE LOG NODE=CSV=DECIMALS...
                                       python-can reads LOG, canmatrix decodes
                                       each NODE's frames with FILE, and every
                                       row of its CSV is the decoded state at
                                       the frame that wrote it, within the
                                       CSV's resolution (DECIMALS per column)

Exits 1 with the reason at the first fault, 77 when a format is missing.
"""

import bisect
import collections
import contextlib
import csv
import io
import logging
import os
import re
import subprocess
import sys
import warnings

SKIP = 77
COLUMN = re.compile(r'Module CSV column: (.+)')
SERIAL = "The module's serial number"
# A row's stamp and its frame's in the log lie a batch apart at most (10 ms
# on the test's clock); the offset between the two clocks is voted in bins.
SAME_BATCH_S = 0.025
OFFSET_BIN_S = 0.002
VOTING_ROWS = 20


class Caught(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def fail(why):
    sys.exit(why)


def load(path):
    import canmatrix.formats
    caught = Caught()
    root = logging.getLogger()
    root.addHandler(caught)
    printed = io.StringIO()
    try:
        # Some parse errors are printed, not logged.
        with warnings.catch_warnings(record=True) as warned, contextlib.redirect_stdout(printed):
            warnings.simplefilter('always')
            db = canmatrix.formats.loadp_flat(path)
    finally:
        root.removeHandler(caught)
    said = ['%s: %s' % (r.levelname, r.getMessage()) for r in caught.records] + [str(w.message) for w in warned]
    said += printed.getvalue().splitlines()
    if said:
        fail('%s: canmatrix says: %s' % (path, '; '.join(said)))
    if db is None:
        fail('%s: canmatrix loads nothing' % path)
    return db


def shape(db):
    return sorted((f.arbitration_id.id, f.name, tuple(sorted(s.name for s in f.signals))) for f in db.frames)


def cmd_load(args):
    for arg in args:
        path, frames = arg.rsplit('=', 1)
        db = load(path)
        if len(db.frames) != int(frames):
            fail('%s: %d frames, written %s' % (path, len(db.frames), frames))
        for f in db.frames:
            if f.size != 8 or not f.signals or not f.transmitters:
                fail('%s: frame %s: size %d, %d signals, sent by %r' % (path, f.name, f.size, len(f.signals),
                                                                       f.transmitters))
        print('%s|%d' % (os.path.basename(path), len(db.frames)))


def cmd_convert(args):
    path, folder = args
    db = load(path)
    base = os.path.join(folder, os.path.splitext(os.path.basename(path))[0])
    for ext in ('kcd', 'sym'):
        out = base + '.' + ext
        run = subprocess.run(['canconvert', path, out], capture_output=True, text=True)
        said = run.stdout + run.stderr
        if 'not supported for writing' in said:
            print('canconvert cannot write %s here (python3-lxml missing?)' % ext)
            sys.exit(SKIP)
        if run.returncode != 0 or 'ERROR' in said or not os.path.isfile(out) or os.path.getsize(out) == 0:
            fail('canconvert %s -> %s: exit %d\n%s' % (path, out, run.returncode, said))
    back = load(base + '.kcd')
    if shape(back) != shape(db):
        fail('%s.kcd reads back other frames than %s' % (base, path))
    print('%s|%d' % (os.path.basename(path), len(back.frames)))


def read_csv(path):
    with open(path, newline='') as f:
        lines = [line for line in f if not line.startswith('#')]
    rows = list(csv.reader(lines))
    return rows[0], [[float(x) for x in r] for r in rows[1:] if r]


def cmd_decode(args):
    import can
    db = load(args[0])
    log = args[1]
    specs = []
    for arg in args[2:]:
        node, path, decimals = arg.split('=')
        specs.append((node, path, [int(d) for d in decimals.split(',')]))
    nodes = {node for node, _, _ in specs}

    # Identifier -> (frame, node, signal -> column, serial signal).
    by_id = {}
    for f in db.frames:
        columns = {}
        serial = None
        for s in f.signals:
            m = COLUMN.fullmatch(s.comment or '')
            if m:
                columns[s.name] = m.group(1)
            elif (s.comment or '').startswith(SERIAL):
                serial = s.name
        by_id[f.arbitration_id.id] = (f, f.transmitters[0], columns, serial)

    states = {node: [] for node in nodes}
    current = {node: {} for node in nodes}
    unknown = set()
    for msg in can.io.CanutilsLogReader(log):
        if msg.is_error_frame or msg.is_remote_frame or msg.is_extended_id or not msg.is_rx:
            continue
        entry = by_id.get(msg.arbitration_id)
        if entry is None:
            unknown.add(msg.arbitration_id)
            continue
        frame, node, columns, serial = entry
        if node not in nodes:
            continue
        decoded = frame.decode(bytes(msg.data))
        if serial and int(decoded[serial].raw_value) != int(node.rsplit('_', 1)[1]):
            continue
        for name, value in decoded.items():
            if name in columns:
                current[node][columns[name]] = float(value.phys_value)
        states[node].append((msg.timestamp, dict(current[node])))

    for node, path, decimals in specs:
        header, rows = read_csv(path)
        columns = header[1:]
        if len(decimals) != len(columns):
            fail('%s: %d columns, %d resolutions' % (path, len(columns), len(decimals)))
        tolerance = [0.5 * 10 ** -d + 1e-9 for d in decimals]
        seen = states[node]
        if len(rows) < 20:
            fail('%s: %d rows' % (path, len(rows)))

        def differs(state, row):
            """Columns the state holds that differ from the row, and how many it does not hold."""
            wrong = []
            missing = 0
            for c, v, tol in zip(columns, row[1:], tolerance):
                if c not in state:
                    missing += 1
                elif abs(state[c] - v) > tol:
                    wrong.append('%s: csv %r, decoded %r' % (c, v, state[c]))
            return wrong, missing

        # The log's clock starts at the wall time of the start, the CSV's at
        # 0, and both stamp a frame near its arrival: a row's time plus one
        # offset is about the time of the frame that completed it. The offset
        # most of the first rows agree on is that one.
        times = [t for t, _ in seen]
        votes = collections.Counter()
        for row in rows[:VOTING_ROWS]:
            for t, state in seen:
                wrong, missing = differs(state, row)
                if not wrong and missing < len(columns):
                    votes[round((t - row[0]) / OFFSET_BIN_S)] += 1
        if not votes:
            fail('%s (%s): no decoded state equals any of the first rows' % (path, node))
        offset = votes.most_common(1)[0][0] * OFFSET_BIN_S

        def match(t, window, row):
            """(True, columns missing) for a state near t equal to the row, else (False, the nearest's faults)."""
            nearest = ['no frame']
            for i in range(bisect.bisect_left(times, t - window), bisect.bisect_right(times, t + window)):
                wrong, missing = differs(seen[i][1], row)
                if not wrong:
                    return True, missing
                if nearest == ['no frame'] or len(wrong) < len(nearest):
                    nearest = wrong
            return False, nearest

        full = 0
        for row in rows:
            ok, what = match(row[0] + offset, SAME_BATCH_S, row)
            if not ok:
                fail('%s (%s): the row at %.6f s is no decoded state; nearest: %s'
                     % (path, node, row[0], '; '.join(what)))
            full += what == 0
        if full < len(rows) * 0.8:
            fail('%s (%s): only %d of %d rows fully decoded' % (path, node, full, len(rows)))
        print('%s|%d|%s' % (node, len(rows), ','.join(columns)))
    print('unknown|' + ','.join('%03X' % i for i in sorted(unknown)))


def main():
    logging.getLogger().setLevel(logging.WARNING)
    command, args = sys.argv[1], sys.argv[2:]
    {'load': cmd_load, 'convert': cmd_convert, 'decode': cmd_decode}[command](args)


if __name__ == '__main__':
    main()
