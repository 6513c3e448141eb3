#include "plot/linedrawing.h"
#include "plot/lineplot.h"
#include "plot/plotsurface.h"
#include "plot/raster/vectorstate.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KORVANE_X86 1
#endif

using ostrel::LinePlot;
using ostrel::PlotSurface;

namespace {

#ifdef KORVANE_X86
// Whether the processor tells which register state is in use (XGETBV with ECX = 1).
bool canReadStateInUse()
{
    if (!__builtin_cpu_supports("avx"))
        return false;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (!__get_cpuid_count(0xd, 1, &eax, &ebx, &ecx, &edx))
        return false;
    return eax & (1u << 2);
}

// The upper halves of ymm0..15 are in use (not in their initial, cleared state).
bool upperHalvesInUse()
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return low & (1u << 2);
}

void useUpperHalves()
{
    __asm__ volatile("vpcmpeqd %%ymm1, %%ymm1, %%ymm1" ::: "xmm1");
}
#else
bool canReadStateInUse()
{
    return false;
}
bool upperHalvesInUse()
{
    return false;
}
void useUpperHalves()
{
}
#endif

// What Qt's solid fills do to the state here (Qt 5.15's AVX2 fill leaves it in use).
void fillWithQt()
{
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::black);
}

} // namespace

class TestVectorState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void clearsTheUpperHalves();
    void linesAreDrawnWithTheStateCleared();
};

void TestVectorState::init()
{
    if (!canReadStateInUse())
        QSKIP("this processor does not tell which register state is in use");
    useUpperHalves();
    if (!upperHalvesInUse())
        QSKIP("this processor does not track the upper halves' state");
}

void TestVectorState::clearsTheUpperHalves()
{
    QVERIFY(upperHalvesInUse());
    ostrel::clearUpperVectorState();
    QVERIFY(!upperHalvesInUse());
}

void TestVectorState::linesAreDrawnWithTheStateCleared()
{
    // A new background is filled by Qt first; the line that follows must not run after it
    // with the halves in use (its arithmetic would wait on them at every instruction).
    // Our own arithmetic, that is: QPainter's stroke, when chosen, runs after the clearing.
    ostrel::setLineDrawing(ostrel::LineDrawing::OwnRaster);
    PlotSurface surface;
    surface.resize(400, 100);
    surface.setTimeRange(0.0, 400.0);
    surface.setLineWidth(2.0);
    auto *series = new LinePlot;
    series->setRange(0.0, 100.0);
    for (int x = 0; x < 400; ++x)
        series->addPoint(x, 50.0 + 40.0 * std::sin(x / 10.0));
    surface.addLine(series);
    fillWithQt();
    surface.updatePlot();
    QVERIFY(!upperHalvesInUse());
    // A Qt fill between frames, as the view's background gives each one.
    fillWithQt();
    surface.updatePlot();
    QVERIFY(!upperHalvesInUse());
}

QTEST_MAIN(TestVectorState)
#include "tst_vectorstate.moc"
