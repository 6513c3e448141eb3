/*
 * Draws each row by writing pixels into its own QImage, which one widget then paints. Samples
 * collect per row in append, and redraw reduces those in the window to one vertex per pixel column
 * and fills the pixels between vertices. The widget holds pointers to the row images and shares
 * their areas with plotAreas. fitPlotAreas has to run before the first redraw, because it creates
 * the images, the background and that list.
 */
#include "bench/floorpage.h"

#include "bench/benchdata.h"
#include "plot/raster/vectorstate.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const double Margin = 8.0;
const double DrawHeightInset = 3.0;
const int PenRows = 2;

} // namespace

class FloorWidget : public QWidget
{
public:
    // Borrowed pointers to the images inside FloorPage's rows. They hold only while _rows is not
    // resized, and images and areas must stay the same length because paintEvent indexes both with
    // i.
    QVector<const QImage *> images;
    QVector<QRect> areas;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int i = 0; i < images.size(); ++i)
            painter.drawImage(areas[i].topLeft(), *images[i]);
    }
};

FloorPage::FloorPage(const QSize &size)
    : _page(new FloorWidget)
{
    _page->resize(size);
    _page->setAutoFillBackground(true);
    _rows.resize(BenchData::RowCount);
}

FloorPage::~FloorPage()
{
    delete _page;
}

QString FloorPage::name() const
{
    return QStringLiteral("floor");
}

QString FloorPage::lineKind() const
{
    return QStringLiteral("mean per pixel column, pixels written directly");
}

QWidget *FloorPage::widget()
{
    return _page;
}

void FloorPage::fitPlotAreas(const QSize &area)
{
    // Drawn once here, so that a frame only has to copy the black fill and the dashed grid lines.
    _background = QImage(area, QImage::Format_RGB32);
    _background.fill(Qt::black);
    {
        QPainter painter(&_background);
        painter.setPen(QPen(Qt::darkGray, 1.0, Qt::DashLine));
        for (int i = 0; i < 3; ++i)
            painter.drawLine(0, int(Margin) + i * (area.height() - 17) / 2, area.width(), int(Margin) + i * (area.height() - 17) / 2);
    }
    const int slot = _page->height() / BenchData::RowCount;
    // Cleared first so that a second call replaces the entries instead of adding to them.
    _page->images.clear();
    _page->areas.clear();
    for (int i = 0; i < _rows.size(); ++i) {
        Row &row = _rows[i];
        row.image = QImage(area, QImage::Format_RGB32);
        // Flush with the page's right edge and centred vertically in the slot: a 90 px area in a
        // 100 px slot starts 5 px down.
        row.area = QRect(QPoint(_page->width() - area.width(), i * slot + (slot - area.height()) / 2), area);
        _page->images.append(&row.image);
        _page->areas.append(row.area);
    }
}

QVector<QRect> FloorPage::plotAreas() const
{
    return _page->areas;
}

void FloorPage::append(const BenchData &data, int from, int to)
{
    for (int r = 0; r < _rows.size(); ++r) {
        Row &row = _rows[r];
        for (int i = from; i < to; ++i) {
            row.times.append(data.time(i));
            row.values.append(data.value(r, i));
        }
    }
}

void FloorPage::redraw(double now)
{
    // The floor is the least a frame can cost here: its arithmetic does not wait on the
    // AVX state that Qt's fills leave either (see plot/raster/vectorstate.h).
    ostrel::clearUpperVectorState();
    const double start = now - BenchData::Window;
    for (int r = 0; r < _rows.size(); ++r) {
        Row &row = _rows[r];
        const double *t = row.times.constData();
        const double *v = row.values.constData();
        const int n = row.times.size();
        // The search resumes at the last start, so old samples are not walked again. This needs
        // ascending times and a now that does not go back. Stepping back one sample gives -1 when
        // nothing precedes the window, and the outer max keeps the index from falling below its
        // last value, 0 at first.
        row.start = std::max(row.start, int(std::lower_bound(t + row.start, t + n, start) - t) - 1);

        QImage &image = row.image;
        // A plain copy works because the background and the row image have the same size and
        // format, hence the same bytes per line. It also wipes the last frame's line.
        std::memcpy(image.bits(), _background.constBits(), size_t(image.sizeInBytes()));
        const int width = image.width();
        const int height = image.height();
        const double drawHeight = height - 2.0 * Margin - DrawHeightInset;
        const double scale = width / BenchData::Window;
        const quint32 pixel = benchRowColor(r).rgba();
        uchar *bits = image.bits();
        const qsizetype bytesPerLine = image.bytesPerLine();

        // One mean per pixel column.
        _vertexY.fill(-1, width);
        int column = -1;
        double sum = 0.0;
        int count = 0;
        // Runs one step past the last sample, so that j == n closes the final column. The j < n
        // tests keep that step from reading the arrays.
        for (int j = row.start; j <= n; ++j) {
            // With 900 px for a 30 s window the scale is 30 columns per second, so a sample 1.05 s
            // after the start falls in column 31. Samples before the window get -1 and are not
            // summed.
            const int c = j < n && t[j] >= start ? int((t[j] - start) * scale) : -1;
            if (c != column || j == n) {
                // A sample exactly at now maps to column width, one past the image, and is dropped
                // here.
                if (count > 0 && column >= 0 && column < width) {
                    const double mean = sum / count;
                    // Larger values lie higher, so the fraction is inverted. In a 100 px image
                    // drawHeight is 81: ValueMax lands on row 9 and ValueMin on row 90.
                    _vertexY[column] = int(std::ceil(Margin + (1.0 - (mean - BenchData::ValueMin)
                                                                   / (BenchData::ValueMax - BenchData::ValueMin))
                                                                   * drawHeight + 1.0));
                }
                column = c;
                sum = 0.0;
                count = 0;
            }
            if (j < n && c >= 0) {
                sum += v[j];
                ++count;
            }
        }
        // Each column from one vertex to the next gets the rows between them.
        int lastColumn = -1;
        for (int c = 0; c < width; ++c) {
            // Columns without samples still hold -1. They are skipped, and the next vertex fills
            // across the gap from lastColumn.
            if (_vertexY[c] < 0)
                continue;
            if (lastColumn >= 0) {
                // Two level vertices at row 9 give rows 8 and 9, the pen's two rows. The clamps
                // keep the writes inside the image.
                const int top = std::max(0, std::min(_vertexY[lastColumn], _vertexY[c]) - PenRows / 2);
                const int bottom = std::min(height - 1, std::max(_vertexY[lastColumn], _vertexY[c]) + PenRows / 2 - 1);
                for (int y = top; y <= bottom; ++y) {
                    quint32 *line = reinterpret_cast<quint32 *>(bits + y * bytesPerLine);
                    std::fill(line + lastColumn, line + c, pixel);
                }
            }
            lastColumn = c;
        }
    }
    _page->repaint();
}
