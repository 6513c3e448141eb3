#pragma once

#include "health/modulehealth.h"

#include <QString>

// Texts of the health line and the module table, from a meter's figures.
namespace HealthText {
// "500 frames/s" or "-" before the first window closed.
QString framesPerSecond(const ModuleHealthFigures &f);
// "500 frames/s" or "not announced".
QString expectedFramesPerSecond(const ModuleHealthFigures &f);
// "0.3 s ago", "-" before any frame.
QString lastSeen(const ModuleHealthFigures &f, qint64 nowNs);
// "2 (750 frames missing)" or "0".
QString gaps(const ModuleHealthFigures &f);
// The health line's data part, e.g.
// "Data: 500 frames/s of 500 expected (250.0 sets/s); no gaps; last 0.0 s ago".
QString dataLine(const ModuleHealthFigures &f, qint64 nowNs);
}
