#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

// What the window benchmarks share: their statistics and their "--name value"
// command line.
namespace BenchStats {

// The value at fraction `p` (0..1) of the sorted samples, 0 for none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

inline double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

// "--name value" pairs; a name not given keeps its default.
class Args
{
public:
    explicit Args(const QStringList &args) : _args(args) {}
    double number(const char *name, double fallback) const
    {
        const QString value = text(name);
        bool ok = false;
        const double n = value.toDouble(&ok);
        return ok ? n : fallback;
    }
    QString text(const char *name) const
    {
        for (int i = 1; i + 1 < _args.size(); ++i) {
            if (_args.at(i) == QLatin1String(name))
                return _args.at(i + 1);
        }
        return QString();
    }

private:
    QStringList _args;
};

// Offscreen unless told otherwise, before the application object exists.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace BenchStats
