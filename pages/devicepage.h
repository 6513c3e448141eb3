#pragma once

#include "can/canmessage.h"
#include "can/clock.h"
#include "devices/rowassembler.h"
#include "pages/sethistory.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class CANControl;
class Device;
class HealthLine;
class QBoxLayout;
class QComboBox;
class QPushButton;
class QGroupBox;
class QLineEdit;

namespace ostrel {
class PlotView;
}

// What the three device pages share: the worker and the discovery tag they
// send with, the CAN ID entry rule, the bit-rate change with its confirmation,
// the page clock that stamps readings, the live tracing flag, the plot view
// and the trace colours of its rows. GUI thread only.
class DevicePage : public QWidget
{
    Q_OBJECT

public:
    // Colour of plot row `row` (0..7); an invalid colour for any other row.
    static QColor traceColor(int row);
    static constexpr int TraceColorCount = 8;

    // The text the CAN ID field shows for an identifier: lowercase hex, no
    // prefix, no leading zeros (0x0F0 -> "f0").
    static QString canIdText(quint16 canId);

    ostrel::PlotView *plotView() const { return _plotView; }
    // Fit sets each row's range from its samples in view; Pause freezes the
    // plots while samples are still stored (the plot view's F and P keys).
    QPushButton *fitButton() const { return _fitButton; }
    QPushButton *pauseButton() const { return _pauseButton; }
    bool liveTrace() const { return _liveTrace; }
    quint16 discoveryTag() const { return _discoveryTag; }
    // The health line under the settings; the main window fills it.
    HealthLine *healthLine() const { return _healthLine; }

    // The other modules a bit-rate change of this page's module moves too
    // (the frame carries no serial number), e.g. "Ovira8 2002"; set by the
    // main window, which knows the bus.
    using PeerLister = std::function<QStringList(const Device *device)>;
    void setBitRatePeers(PeerLister lister) { _bitRatePeers = std::move(lister); }

    // The choice in the "Baud Rate Change" box, off at first.
    static QString followText();

    // The kind's setDevice: attaches `device` (a record of the page's kind)
    // and fills the controls; null detaches the page (before the record is
    // deleted). A record of another kind is not taken.
    virtual void attachDevice(Device *device) = 0;
    // `device` decoded a frame that completed `set` (Device::decode()): the
    // kind's way of showing new readings. The set is placed at `arrived`, when
    // its frame reached the host in seconds on the page clock (pageTime()), so
    // frames handed over late in a batch keep their own times.
    virtual void showDecodedAt(Device *device, int set, double arrived) = 0;
    // The same, for a frame that arrived just now.
    void showDecoded(Device *device, int set) { showDecodedAt(device, set, now()); }

    // `clockNs`, a reading of the clock the page was given, in seconds on the
    // page clock as now() counts them; never later than now().
    double pageTime(qint64 clockNs) const;
    // The page's record, null before setDevice or after the page was detached.
    virtual Device *currentDevice() const = 0;
    // Every complete row of readings over the span the plot rows hold, at
    // the module's own rate (the plot keeps one set per sample interval).
    const SetHistory &history() const { return _history; }

signals:
    // A frame the page handed to the worker for every enabled channel.
    void frameSent(const CANMessage &frame);
    // After a bit-rate change frame: the user asked to reconnect at the new
    // rate (`baudIndex` in the pages' order) and find the module again.
    void followBitRate(int baudIndex);

protected:
    // `clock` drives the page clock (tests step a ManualClock); the steady
    // system clock when null. The clock is started here.
    DevicePage(CANControl *can, quint16 discoveryTag, QWidget *parent, Clock *clock);

    // Seconds on the page clock: whole milliseconds elapsed / 1000.
    double now() const;

    // "Version %1" with two decimals (2.1 -> "Version 2.10").
    QString versionText(float version) const;

    // Puts a new plot view into `liveData` (margins 2, spacing 0).
    void createPlotView(QGroupBox *liveData, bool keyboardEnabled);
    // Appends a row with one line in the next trace colour, without a range
    // (the page sets it later) or with the range min..max.
    void addPlotRow(const QString &name, int decimals);
    void addPlotRow(const QString &name, int decimals, double min, double max);
    // On the view after the rows: alignAxes, time axis hidden, line width 2.
    void finishPlotView();
    // setLineRange on line 0 of `row`, then updateAxisWidth.
    void setRowRange(int row, double min, double max);
    // After the plot view: the Pause and Fit buttons and the health line, below
    // the form's widgets of the settings column `column`, which then scrolls
    // on a short screen.
    void addPlotControls(QWidget *column);

    // Up to three hex digits, typed without "0x".
    static void setCanIdMask(QLineEdit *edit);
    // The combo's index, or `current` when it shows no entry: a module can
    // announce a setting the list has no entry for (an IMU gyro range of 3, an
    // Ovira8 mode of 3), and sending then keeps that setting rather than -1.
    static int selectedOr(const QComboBox *combo, int current);
    // Reads `edit` as the module's new base identifier. On failure (an empty
    // field) shows the "Warning" box and returns false; nothing else happens.
    bool readCanId(const QLineEdit *edit, quint16 *canId);
    // Whether the module's frames still have standard identifiers once it
    // takes `configuration`, a configuration frame for the record's kind
    // (its base identifier plus the last offset its data layout uses in the
    // mode the frame sets). If not, shows the "Warning" box naming the
    // identifiers that work and returns false: the page then sends nothing
    // and changes nothing.
    bool fitsStandardIds(const CANMessage &configuration);

    // Bit-rate change of the record to `newIndex`: nothing when the record has
    // that rate already, else the confirmation box and, on Yes, the frame on
    // the kind's command identifier and the new index in the record.
    void requestBaudChange(int newIndex);

    // Each kind's showDecodedAt calls this first: keeps the set's row in
    // history() while live tracing, over the span the plot rows hold.
    void keepSet(const Device *device, int set, double arrived);

    // Queues `frame` for every enabled channel; the page learns nothing of its fate.
    void sendFrame(const CANMessage &frame);

    // Shows `box` when it is hidden and hides it when it is shown.
    static void toggleVisibility(QWidget *box);

    // A text translated in the context of the concrete page class.
    QString translated(const char *text) const;

    CANControl *_can;
    quint16 _discoveryTag;
    ostrel::PlotView *_plotView;
    bool _liveTrace;
    ElapsedClock _clock;

private:
    QPushButton *_fitButton = nullptr;
    QPushButton *_pauseButton = nullptr;
    HealthLine *_healthLine = nullptr;
    PeerLister _bitRatePeers;
    RowAssembler _rowSets;
    SetHistory _history;

    void addRow(const QString &name, int decimals, bool withRange, double min, double max);
};
