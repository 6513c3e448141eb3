#include "app/windowfit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

void growWindowToFit(QWidget *window, QWidget *page, const QWidget *shown)
{
    if (!window || !page || !shown || !window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const int extra = page->sizeHint().height() - shown->height();
    if (extra <= 0)
        return;
    int height = window->height() + extra;
    if (const QScreen *screen = window->screen()) {
        // resize() excludes the window frame, so its height is taken off the available space: 880
        // with a 30 frame allows 850.
        const int frame = window->frameGeometry().height() - window->height();
        height = std::min(height, screen->availableGeometry().height() - frame);
    }
    if (height > window->height())
        window->resize(window->width(), height);
}

namespace WindowFit {

namespace {

// A wish up to this much larger than the screen (a window kept from a larger
// screen, a frame counted twice) is shrunk; beyond it, it is absurd.
const int AbsurdPercent = 125;

// `start` moved so that [start, start + length) lies in [low, high), or at
// `low` when it cannot.
int within(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length));
}

} // namespace

bool isAbsurd(const QRect &wanted, const QMargins &frame, const QRect &available)
{
    const qint64 roomWidth = available.width() - frame.left() - frame.right();
    const qint64 roomHeight = available.height() - frame.top() - frame.bottom();
    return wanted.width() <= 0 || wanted.height() <= 0 || qint64(wanted.width()) * 100 > roomWidth * AbsurdPercent
        || qint64(wanted.height()) * 100 > roomHeight * AbsurdPercent
        || !wanted.marginsAdded(frame).intersects(available);
}

QRect availableAround(const QRect &rect)
{
    QScreen *screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect fitted(const QRect &wanted, const QMargins &frame, const QRect &available, const QSize &formSize,
             const QSize &minimum)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const bool absurd = isAbsurd(wanted, frame, available);
    const QSize size = (absurd ? formSize : wanted.size()).boundedTo(room).expandedTo(minimum);
    QPoint topLeft = wanted.topLeft();
    if (absurd) {
        topLeft = QPoint(available.left() + frame.left() + (room.width() - size.width()) / 2,
                         available.top() + frame.top() + (room.height() - size.height()) / 2);
    }
    topLeft.setX(within(topLeft.x(), size.width() + frame.right(), available.left() + frame.left(),
                        available.left() + available.width()));
    topLeft.setY(within(topLeft.y(), size.height() + frame.bottom(), available.top() + frame.top(),
                        available.top() + available.height()));
    return QRect(topLeft, size);
}

namespace {

QScreen *screenOf(const QWidget *window)
{
    if (QScreen *screen = QGuiApplication::screenAt(window->geometry().center()))
        return screen;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

void fitNow(QWidget *window, const QSize &formSize)
{
    if (window->isMaximized() || window->isFullScreen())
        return;
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    // Before the window manager has framed the window its frame is unknown:
    // nothing, until the second fit.
    const QRect inside = window->geometry();
    const QRect outside = window->frameGeometry();
    const QMargins frame(inside.left() - outside.left(), inside.top() - outside.top(),
                         outside.right() - inside.right(), outside.bottom() - inside.bottom());
    const QRect place = fitted(inside, frame, screen->availableGeometry(), formSize, window->minimumSizeHint());
    if (place.size() != inside.size())
        window->resize(place.size());
    // A window never placed is left to the window manager's placing while it fits.
    const bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    if (place.topLeft() != inside.topLeft() && (placed || place.size() != inside.size()))
        window->move(place.topLeft() - QPoint(frame.left(), frame.top()));
}

// Fits the window once more at its first exposure, when its frame is known,
// unless its size was set since the first fit (by the program, not the screen).
class FitOnExpose : public QObject
{
public:
    FitOnExpose(QWidget *window, const QSize &formSize)
        : QObject(window), _window(window), _formSize(formSize), _fittedSize(window->size())
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _window && event->type() == QEvent::Show && _window->windowHandle()) {
            _window->removeEventFilter(this);
            _window->windowHandle()->installEventFilter(this);
        } else if (watched != _window && event->type() == QEvent::Expose) {
            watched->removeEventFilter(this);
            // After the expose is handled: the frame is read then.
            QPointer<QWidget> window = _window;
            const QSize formSize = _formSize;
            const QSize fittedSize = _fittedSize;
            QTimer::singleShot(0, _window, [window, formSize, fittedSize] {
                if (window && window->size() == fittedSize)
                    fitNow(window, formSize);
            });
            deleteLater();
        }
        return false;
    }

private:
    QWidget *_window;
    QSize _formSize;
    QSize _fittedSize;
};

} // namespace

void fitToScreen(QWidget *window, const QSize &formSize)
{
    fitNow(window, formSize);
    if (!window->isVisible())
        new FitOnExpose(window, formSize);
}

} // namespace WindowFit
