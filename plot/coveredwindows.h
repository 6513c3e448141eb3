#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSet>
#include <QWindow>

#include <functional>

namespace ostrel {

// Top-level windows the X server reports fully covered by other windows.
// Qt's xcb plugin keeps a covered window "exposed", so without this a window
// buried under another one would go on drawing. On the xcb platform the
// shared instance asks the server for visibility changes of every top-level
// window when it is mapped; anywhere else (or under a compositing window
// manager, which never reports a window fully covered) no window counts as
// covered. GUI thread only.
class CoveredWindows : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Asks the server to report visibility changes of one window.
    using Watch = std::function<void(WId)>;

    // The instance the application uses, made on first call (null without an
    // application object).
    static CoveredWindows *instance();

    // A filter that calls watch for every mapped top-level window of ours;
    // install it with QCoreApplication::installNativeEventFilter.
    explicit CoveredWindows(Watch watch, QObject *parent = nullptr);

    bool isCovered(const QWindow *window) const;

    // Reads "xcb_generic_event_t" events; never takes one away from Qt.
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    // The window was fully covered and can now be seen (in part) again.
    void uncovered(QWindow *window);

private:
    QWindow *topLevelOf(quint32 id) const;
    void setCovered(quint32 id, bool covered);

    Watch _watch;
    QSet<quint32> _covered;
};

} // namespace ostrel
