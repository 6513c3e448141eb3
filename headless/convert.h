#pragma once

#include <QString>

class Recorder;

// --convert LOG --out DIR: a candump log (ours or "candump -l"'s) decoded
// into a new recording folder in DIR, as a live recording of the same frames
// makes it (bus.log, one CSV per module, events.csv). The session core is fed
// straight from the file on the log's own clock: no worker, no pacing, and
// the recorder's queue waits for the writer instead of refusing.
// Returns the exit status (0, or 1 with one line on standard error).
int convertLog(const QString &logPath, const QString &outFolder);

// The same without the messages, for tests and the benchmark: the frames
// converted, or -1 with `error`.
qint64 convertLogTo(const QString &logPath, const QString &outFolder, QString *folder, QString *error);
