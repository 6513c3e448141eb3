#pragma once

#include <QFont>
#include <QString>

namespace ostrel {

// The font labels and axes start with, until their row gives them its own.
inline QFont defaultPlotFont()
{
    return QFont(QStringLiteral("Sans Serif"), 8);
}

// A number in fixed notation with `decimals` digits, as every label and tick shows it.
inline QString fixedText(double value, int decimals)
{
    return QStringLiteral("%1").arg(value, 0, 'f', decimals, QLatin1Char(' '));
}

} // namespace ostrel
