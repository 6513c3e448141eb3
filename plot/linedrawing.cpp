/*
 * Holds one process-wide choice of line drawing, read and replaced through the same reference. The
 * first access, read or write, settles it from the environment or the build default.
 */
#include "plot/linedrawing.h"

#include "plot/plotlogging.h"

#include <QByteArray>
#include <QtGlobal>

namespace ostrel {

namespace {

const char EnvironmentSwitch[] = "KORVANE_PLOT_QPAINTER";

#ifdef KORVANE_PLOT_QPAINTER
const LineDrawing BuildDefault = LineDrawing::QPainterStroke;
#else
const LineDrawing BuildDefault = LineDrawing::OwnRaster;
#endif

LineDrawing initialChoice()
{
    // Blanks around the value are dropped; anything but 1, 0 or empty is warned about and leaves
    // the build default in place.
    const QByteArray value = qgetenv(EnvironmentSwitch).trimmed();
    LineDrawing choice = BuildDefault;
    if (value == "1")
        choice = LineDrawing::QPainterStroke;
    else if (value == "0")
        choice = LineDrawing::OwnRaster;
    else if (!value.isEmpty())
        qCWarning(lcPlot).nospace() << "Cannot read " << EnvironmentSwitch << "=" << value << ": 1 or 0 expected";
    if (choice == LineDrawing::QPainterStroke)
        qCInfo(lcPlot) << "Plot lines drawn through QPainter";
    return choice;
}

LineDrawing &choice()
{
    static LineDrawing current = initialChoice();
    return current;
}

} // namespace

LineDrawing lineDrawing()
{
    return choice();
}

void setLineDrawing(LineDrawing drawing)
{
    choice() = drawing;
}

} // namespace ostrel
