// The rules the three device pages share, each tested once over the three
// kinds: the CAN ID entry, the bit-rate change, the hidden page and live trace.
// Each page is driven as a user would, found by its controls' object names.
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"
#include "pages/imutabwidget.h"
#include "pages/kelvo8tabwidget.h"
#include "pages/ovirawidget.h"

#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include "tests/pages/eventcounter.h"
#include "tests/pages/pagetestsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace {

// A page of one kind with its record, as the main window holds it: the
// second tab behind a "bus" tab, current and shown.
class KindPage
{
public:
    virtual ~KindPage() = default;

    virtual DevicePage *page() const = 0;
    virtual Device *record() const = 0;
    virtual QTabWidget &tabs() = 0;
    virtual ManualClock &clock() = 0;

    // One set of readings, `ms` after the one before on the page clock.
    virtual void feed(int ms) = 0;
    // Moves the form control of a setting other than the CAN ID away from
    // the record's value; otherStored() says whether the record took it.
    virtual void changeOtherSetting() = 0;
    virtual bool otherStored() const = 0;
    // Changes the reading a page shows in its reading labels (none on the IMU).
    virtual void changeReading() {}
    // Set `n` of readings (values made from n), handed over now with the
    // time its frame arrived on the page clock.
    virtual void arrive(int n, double arrived) = 0;

    template <class T>
    T *child(const QString &name) const { return page()->findChild<T *>(name); }
};

template <class Page, class Record>
class PageOf : public KindPage
{
public:
    PageOf(std::unique_ptr<Record> record, CANControl *can, quint16 tag, const char *tabName)
        : _f(std::move(record), can, tag, tabName)
    {
    }
    DevicePage *page() const override { return _f.page; }
    Device *record() const override { return _f.record.get(); }
    QTabWidget &tabs() override { return _f.tabs; }
    ManualClock &clock() override { return _f.clock; }

protected:
    Page *typedPage() const { return _f.page; }
    Record *typedRecord() const { return _f.record.get(); }

private:
    RecordPage<Page, Record> _f;
};

class ImuPage : public PageOf<IMUTabWidget, IMU>
{
public:
    explicit ImuPage(CANControl *can) : PageOf(makeRecord(), can, 0xBEEF, "IMU") {}

    void feed(int ms) override
    {
        clock().advanceMs(ms);
        ++_sets;
        typedPage()->addAccelReadings(0, 0, 1);
        typedPage()->addRateReadings(_sets, _sets, _sets);
    }
    void arrive(int n, double arrived) override
    {
        typedPage()->addAccelReadings(n * 0.01, -n * 0.01, 1.0, arrived);
        typedPage()->addRateReadings(n, -n, 2 * n, arrived);
    }
    void changeOtherSetting() override { child<QSpinBox>("_sbLatFilter")->setValue(99); }
    bool otherStored() const override { return typedRecord()->latFilter == 99; }

private:
    static std::unique_ptr<IMU> makeRecord()
    {
        auto imu = std::make_unique<IMU>();
        imu->serialNumber = 0x1234;
        imu->canId = 0x470;
        imu->baudIndex = 3;
        imu->version = 2.1f;
        imu->canMode = 1;
        imu->gyroRange = 2;
        imu->accelRange = 3;
        imu->latFilter = 11;
        imu->longFilter = 22;
        imu->vertFilter = 33;
        imu->gyroFilter = 44;
        imu->infoReceived = true;
        return imu;
    }
    int _sets = 0;
};

class OviraPage : public PageOf<OviraWidget, Ovira>
{
public:
    explicit OviraPage(CANControl *can) : PageOf(makeRecord(), can, 0x5A5A, "Ovira8") {}

    void feed(int ms) override
    {
        clock().advanceMs(ms);
        typedPage()->updateReadings();
    }
    void arrive(int n, double arrived) override
    {
        for (int i = 0; i < 8; ++i)
            typedRecord()->pressure[i] = n + i * 0.5;
        page()->showDecodedAt(typedRecord(), 0, arrived);
    }
    void changeOtherSetting() override { child<QComboBox>("_cmbCanMode")->setCurrentIndex(Ovira::CanModeVoltage); }
    bool otherStored() const override { return typedRecord()->canMode == Ovira::CanModeVoltage; }
    void changeReading() override { typedRecord()->pressure[0] = 42.0; }

private:
    static std::unique_ptr<Ovira> makeRecord()
    {
        auto ovira = std::make_unique<Ovira>();
        ovira->serialNumber = 0x1234;
        ovira->canId = 0x500;
        ovira->baudIndex = 2;
        ovira->version = 1.55f;
        ovira->canMode = Ovira::CanModePressure;
        ovira->transmitRate = 4;
        ovira->configFlag = 1;
        for (int i = 0; i < 8; ++i) {
            ovira->pressure[i] = 10.0 + i * 1.25;
            ovira->voltage[i] = 2.0 + i * 0.235;
        }
        ovira->batteryVolts = 12.0;
        ovira->boardTemp = 30.0;
        return ovira;
    }
};

class Kelvo8Page : public PageOf<Kelvo8TabWidget, Kelvo8>
{
public:
    explicit Kelvo8Page(CANControl *can) : PageOf(makeRecord(), can, 0x0C0D, "Kelvo8") {}

    void feed(int ms) override
    {
        clock().advanceMs(ms);
        typedPage()->updateReadings();
    }
    void arrive(int n, double arrived) override
    {
        for (int i = 0; i < 8; ++i)
            typedRecord()->channel[i] = 20.0 + n + i;
        page()->showDecodedAt(typedRecord(), 0, arrived);
    }
    // Millivolts: a standard mode, so the CAN ID stays the user's to type.
    void changeOtherSetting() override { child<QRadioButton>("_rbMode5")->click(); }
    bool otherStored() const override { return typedRecord()->outputMode == Kelvo8::ModeMillivolts; }
    void changeReading() override { typedRecord()->batteryVolts = 9.0; }

private:
    static std::unique_ptr<Kelvo8> makeRecord()
    {
        auto kelvo8 = std::make_unique<Kelvo8>();
        kelvo8->serialNumber = 0x1234;
        kelvo8->outputMode = Kelvo8::ModeCelsius;
        kelvo8->canId = 0x123;
        kelvo8->baudIndex = 1;
        kelvo8->version = 1.5f;
        for (int i = 0; i < 8; ++i)
            kelvo8->channel[i] = 20.0 + i;
        kelvo8->batteryVolts = 12.0;
        kelvo8->boardTemp = 30.0;
        return kelvo8;
    }
};

std::unique_ptr<KindPage> makePage(const QString &kind, CANControl *can = nullptr)
{
    if (kind == QLatin1String("IMU"))
        return std::make_unique<ImuPage>(can);
    if (kind == QLatin1String("Ovira8"))
        return std::make_unique<OviraPage>(can);
    if (kind == QLatin1String("Kelvo8"))
        return std::make_unique<Kelvo8Page>(can);
    qFatal("no page of kind %s", qPrintable(kind));
    return nullptr;
}

const char *const Kinds[] = {"IMU", "Ovira8", "Kelvo8"};

QString rowName(const char *kind, const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(kind), QLatin1String(what));
}

// Paint events on every plot row of a page.
struct PaintCounter
{
    explicit PaintCounter(const DevicePage &page)
    {
        for (int row = 0; row < page.plotView()->plotCount(); ++row)
            page.plotView()->plotItem(row)->surface()->installEventFilter(&counter);
    }
    EventCounter counter{QEvent::Paint};
};

int rowCount(const DevicePage &page)
{
    return page.plotView()->plotCount();
}

ostrel::PlotSurface *surfaceOf(const DevicePage &page, int row = 0)
{
    return page.plotView()->plotItem(row)->surface();
}

} // namespace

class TestDevicePages : public QObject
{
    Q_OBJECT

private slots:
    void canIdEntry_data();
    void canIdEntry();
    void canIdLeavesRoomForFrames_data();
    void canIdLeavesRoomForFrames();
    void setBaud_data();
    void setBaud();
    void hiddenPageDrawsNothing_data();
    void hiddenPageDrawsNothing();
    void hiddenPageKeepsOnlyTheWindow_data();
    void hiddenPageKeepsOnlyTheWindow();
    void liveTrace_data();
    void liveTrace();
    void setsKeepTheirArrival_data();
    void setsKeepTheirArrival();
};

void TestDevicePages::canIdEntry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("canId");
    // Where Send Config puts the identifier: in the first of `frames` frames,
    // high byte first at `at`.
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("at");

    struct Layout { const char *kind; int frames; int at; };
    const Layout layouts[] = {{"IMU", 2, 0}, {"Ovira8", 1, 0}, {"Kelvo8", 1, 5}};
    struct Typed { const char *name; const char *typed; bool accepted; int canId; };
    // The field takes up to three hex digits and nothing else; an identifier
    // past the standard ones is refused with its own box
    // (canIdLeavesRoomForFrames).
    const Typed typed[] = {
        {"empty", "", false, 0},
        {"47", "47", true, 0x047},
        {"7FA", "7FA", true, 0x7FA},
        {"lowercase", "5c1", true, 0x5C1},
        {"four digits", "1234", true, 0x123},
        {"not hex", "g5z", true, 0x005},
    };
    for (const Layout &l : layouts) {
        for (const Typed &t : typed)
            QTest::newRow(qPrintable(rowName(l.kind, t.name)))
                << l.kind << t.typed << t.accepted << t.canId << l.frames << l.at;
    }
}

void TestDevicePages::canIdEntry()
{
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(int, canId);
    QFETCH(int, frames);
    QFETCH(int, at);

    BusFixture bus;
    BoxRecorder boxes;
    std::unique_ptr<KindPage> f = makePage(kind, &bus.can);
    const quint16 oldCanId = f->record()->canId;
    f->changeOtherSetting();
    auto *edit = f->child<QLineEdit>("_leCanID");
    QVERIFY(edit && edit->isEnabled());
    edit->clear();
    QTest::keyClicks(edit, typed);
    f->child<QPushButton>("_pbSendConfig")->click();

    const QVector<PcanRecord> sent = bus.takeFrames();
    if (!accepted) {
        VERIFY_CAN_ID_WARNING(boxes);
        QCOMPARE(sent.size(), 0);
        // Nothing of the form reached the record.
        QCOMPARE(f->record()->canId, oldCanId);
        QVERIFY(!f->otherStored());
        return;
    }
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(sent.size(), frames);
    QCOMPARE(int(sent[0].data[at]) * 256 + sent[0].data[at + 1], canId);
    QCOMPARE(int(f->record()->canId), canId);
    QVERIFY(f->otherStored());
}

// The highest CAN ID each kind takes in each mode it is sent, and the box
// of the next one up: the module's frames must all stay standard frames.
void TestDevicePages::canIdLeavesRoomForFrames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("modeControl"); // a combo, or a radio button to click
    QTest::addColumn<int>("modeIndex");
    QTest::addColumn<QString>("highest");     // typed: taken
    QTest::addColumn<QString>("refused");     // typed: the box, nothing sent
    QTest::addColumn<QString>("text");

    const QString text = "CAN ID 0x%1 leaves no room for the module's frames: in this mode they use 0x%1 to 0x%2, "
                         "past 0x7FF, the last standard identifier. Enter a CAN ID from 0 to %3.";
    QTest::newRow("IMU standard") << "IMU" << "_cmbCanMode" << 0 << "7FE" << "7FF" << text.arg("7FF", "800", "7FE");
    QTest::newRow("IMU compound") << "IMU" << "_cmbCanMode" << 1 << "7FF" << "FFF" << text.arg("FFF", "FFF", "7FF");
    QTest::newRow("Ovira8 pressure") << "Ovira8" << "_cmbCanMode" << 0 << "7FD" << "7FE" << text.arg("7FE", "800", "7FD");
    QTest::newRow("Ovira8 voltage") << "Ovira8" << "_cmbCanMode" << 1 << "7FD" << "7FF" << text.arg("7FF", "801", "7FD");
    QTest::newRow("Ovira8 both") << "Ovira8" << "_cmbCanMode" << 2 << "7FB" << "7FF" << text.arg("7FF", "803", "7FB");
    QTest::newRow("Ovira8 both 7FC") << "Ovira8" << "_cmbCanMode" << 2 << "7FB" << "7FC" << text.arg("7FC", "800", "7FB");
    QTest::newRow("Kelvo8 celsius") << "Kelvo8" << "_rbMode4" << 0 << "7FD" << "7FE" << text.arg("7FE", "800", "7FD");
    QTest::newRow("Kelvo8 millivolts") << "Kelvo8" << "_rbMode5" << 0 << "7FD" << "A00" << text.arg("A00", "A02", "7FD");
}

void TestDevicePages::canIdLeavesRoomForFrames()
{
    QFETCH(QString, kind);
    QFETCH(QString, modeControl);
    QFETCH(int, modeIndex);
    QFETCH(QString, highest);
    QFETCH(QString, refused);
    QFETCH(QString, text);

    BusFixture bus;
    BoxRecorder boxes;
    std::unique_ptr<KindPage> f = makePage(kind, &bus.can);
    if (auto *combo = f->child<QComboBox>(modeControl))
        combo->setCurrentIndex(modeIndex);
    else
        f->child<QRadioButton>(modeControl)->click();
    auto *edit = f->child<QLineEdit>("_leCanID");
    const auto send = [&](const QString &typed) {
        edit->clear();
        QTest::keyClicks(edit, typed);
        f->child<QPushButton>("_pbSendConfig")->click();
    };

    const quint16 before = f->record()->canId;
    send(refused);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Warning"));
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(bus.takeFrames().size(), 0);
    QCOMPARE(f->record()->canId, before);

    boxes.boxes.clear();
    send(highest);
    QCOMPARE(boxes.boxes.size(), 0);
    QVERIFY(!bus.takeFrames().isEmpty());
    QCOMPARE(int(f->record()->canId), highest.toInt(nullptr, 16));
}

void TestDevicePages::setBaud_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("current");
    QTest::addColumn<quint32>("commandId");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("sent");

    // The record's rate, another one, and the identifier the change goes on.
    struct Rates { const char *kind; int current; int other; quint32 commandId; };
    const Rates rates[] = {{"IMU", 3, 1, 0x008}, {"Ovira8", 2, 0, 0x008}, {"Kelvo8", 1, 3, 0x011}};
    for (const Rates &r : rates) {
        // The same rate again asks nothing; another one asks and sends only on Yes.
        QTest::newRow(qPrintable(rowName(r.kind, "same rate")))
            << r.kind << r.current << r.commandId << r.current << int(QMessageBox::Yes) << false << false;
        QTest::newRow(qPrintable(rowName(r.kind, "no")))
            << r.kind << r.current << r.commandId << r.other << int(QMessageBox::No) << true << false;
        QTest::newRow(qPrintable(rowName(r.kind, "closed")))
            << r.kind << r.current << r.commandId << r.other << int(QMessageBox::Escape) << true << false;
        QTest::newRow(qPrintable(rowName(r.kind, "yes")))
            << r.kind << r.current << r.commandId << r.other << int(QMessageBox::Yes) << true << true;
    }
}

void TestDevicePages::setBaud()
{
    QFETCH(QString, kind);
    QFETCH(int, current);
    QFETCH(quint32, commandId);
    const BaudRow row = BaudRow::fetch();

    BusFixture bus;
    BoxRecorder boxes{row.answer};
    std::unique_ptr<KindPage> f = makePage(kind, &bus.can);
    QCOMPARE(int(f->record()->baudIndex), current);
    auto *combo = f->child<QComboBox>("_cmbBaud");
    QCOMPARE(combo->currentIndex(), current);
    combo->setCurrentIndex(row.index);
    f->child<QPushButton>("_pbSetBaud")->click();
    verifyBaudChange(row, bus, boxes, *f->record(), quint8(current), commandId, f->page()->discoveryTag());
}

void TestDevicePages::hiddenPageDrawsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("minimised");
    // Only the Ovira8 page moves its window while out of sight.
    QTest::addColumn<bool>("scrollsWhileHidden");
    QTest::addColumn<double>("window");
    // A reading label and what it shows once the page is back (none on the IMU).
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");

    struct Kind { const char *kind; bool scrolls; double window; const char *label; const char *shown; };
    const Kind kinds[] = {
        {"IMU", false, 10.0, "", ""},
        {"Ovira8", true, 20.0, "_lblPort1", "Port 1: 10.00 kpa"},
        {"Kelvo8", false, 30.0, "_lblBatVolts", "Battery Volts: 12.00 V"},
    };
    for (const Kind &k : kinds) {
        for (bool minimised : {false, true})
            QTest::newRow(qPrintable(rowName(k.kind, minimised ? "window minimised" : "tab behind")))
                << k.kind << minimised << k.scrolls << k.window << k.label << k.shown;
    }
}

// Out of sight, behind another tab or in a minimised window, a page keeps
// collecting but neither paints its plots nor fills its reading labels; back
// in sight, the next reading shows the newest window.
void TestDevicePages::hiddenPageDrawsNothing()
{
    QFETCH(QString, kind);
    QFETCH(bool, minimised);
    QFETCH(bool, scrollsWhileHidden);
    QFETCH(double, window);
    QFETCH(QString, label);
    QFETCH(QString, shown);

    std::unique_ptr<KindPage> f = makePage(kind);
    DevicePage *page = f->page();
    if (minimised) {
        f->tabs().showMinimized();
        QTRY_VERIFY(f->tabs().isMinimized());
        QVERIFY(page->isVisible());
    } else {
        f->tabs().setCurrentIndex(0);
        QVERIFY(!page->isVisible());
    }
    QCoreApplication::processEvents();
    PaintCounter paints(*page);

    for (int i = 0; i < 5; ++i)
        f->feed(100);
    QCoreApplication::processEvents();
    for (int row = 0; row < rowCount(*page); ++row)
        QCOMPARE(sampleCount(*page, row), 5);
    QCOMPARE(surfaceOf(*page)->viewEnd(), scrollsWhileHidden ? 0.5 : 0.0);
    if (auto *readings = f->child<QGroupBox>("_gbReadings")) {
        for (QLabel *l : readings->findChildren<QLabel *>())
            QCOMPARE(l->text(), QStringLiteral("TextLabel"));
    }
    QCOMPARE(paints.counter.count, 0);

    if (minimised) {
        f->tabs().showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&f->tabs()));
    } else {
        f->tabs().setCurrentWidget(page);
    }
    QVERIFY(page->isVisible());
    // Showing alone moves nothing: the next reading does.
    QCOMPARE(surfaceOf(*page)->viewEnd(), scrollsWhileHidden ? 0.5 : 0.0);
    f->feed(100);
    for (int row = 0; row < rowCount(*page); ++row) {
        QCOMPARE(surfaceOf(*page, row)->viewEnd(), 0.6);
        QCOMPARE(surfaceOf(*page, row)->viewStart(), 0.6 - window);
    }
    if (!label.isEmpty())
        QCOMPARE(labelText(*page, qPrintable(label)), shown);
    QTRY_VERIFY(paints.counter.count > 0);
}

void TestDevicePages::hiddenPageKeepsOnlyTheWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("window");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("scrollsWhileHidden");
    QTest::newRow("IMU") << "IMU" << 10.0 << 60 << false;
    QTest::newRow("Ovira8") << "Ovira8" << 20.0 << 80 << true;
    QTest::newRow("Kelvo8") << "Kelvo8" << 30.0 << 120 << false;
}

// Long in the background at 20 sets a second: what left the window is gone
// from every row, or a page left behind would grow without bound.
void TestDevicePages::hiddenPageKeepsOnlyTheWindow()
{
    QFETCH(QString, kind);
    QFETCH(double, window);
    QFETCH(int, seconds);
    QFETCH(bool, scrollsWhileHidden);

    std::unique_ptr<KindPage> f = makePage(kind);
    DevicePage *page = f->page();
    f->tabs().setCurrentIndex(0);
    QVERIFY(!page->isVisible());
    for (int i = 0; i < seconds * 20; ++i)
        f->feed(50);

    // The window's samples, 50 ms apart, and at most the ones just before it.
    const int inWindow = int(window * 20);
    for (int row = 0; row < rowCount(*page); ++row) {
        const int n = sampleCount(*page, row);
        QVERIFY2(n >= inWindow && n <= inWindow + 2, qPrintable(QStringLiteral("row %1: %2").arg(row).arg(n)));
        QCOMPARE(series(*page, row)->times().last(), double(seconds));
    }
    QCOMPARE(surfaceOf(*page)->viewEnd(), scrollsWhileHidden ? double(seconds) : 0.0);
    if (auto *readings = f->child<QGroupBox>("_gbReadings")) {
        for (QLabel *l : readings->findChildren<QLabel *>())
            QCOMPARE(l->text(), QStringLiteral("TextLabel"));
    }
}

void TestDevicePages::liveTrace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("checkBox");
    // How soon after Live Trace is back a reading is plotted, and whether
    // that first one already moves the window.
    QTest::addColumn<int>("resumeMs");
    QTest::addColumn<bool>("scrollsAtResume");
    // A reading label, before and after changeReading(), and whether it
    // follows the readings while live trace is off.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("labelFollows");

    QTest::newRow("IMU") << "IMU" << "_chkStreamActive" << 20 << true << "" << "" << "" << false;
    QTest::newRow("Ovira8") << "Ovira8" << "_chkLiveTrace" << 20 << false << "_lblPort1"
                            << "Port 1: 10.00 kpa" << "Port 1: 42.00 kpa" << true;
    QTest::newRow("Kelvo8") << "Kelvo8" << "_chkLiveTrace" << 30 << true << "_lblBatVolts"
                            << "Battery Volts: 12.00 V" << "Battery Volts: 9.00 V" << false;
}

// Live trace off, the plots stand still and take no samples; on again, the
// next reading is plotted at once, at the current time.
void TestDevicePages::liveTrace()
{
    QFETCH(QString, kind);
    QFETCH(QString, checkBox);
    QFETCH(int, resumeMs);
    QFETCH(bool, scrollsAtResume);
    QFETCH(QString, label);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, labelFollows);

    std::unique_ptr<KindPage> f = makePage(kind);
    DevicePage *page = f->page();
    f->feed(100);
    for (int row = 0; row < rowCount(*page); ++row)
        QCOMPARE(sampleCount(*page, row), 1);
    QCOMPARE(surfaceOf(*page)->viewEnd(), 0.1);
    if (!label.isEmpty())
        QCOMPARE(labelText(*page, qPrintable(label)), before);

    auto *box = f->child<QCheckBox>(checkBox);
    QVERIFY(box);
    QVERIFY(box->isChecked());
    QVERIFY(page->liveTrace());
    box->setChecked(false);
    QVERIFY(!page->liveTrace());
    f->changeReading();
    for (int i = 0; i < 40; ++i)
        f->feed(50);
    for (int row = 0; row < rowCount(*page); ++row) {
        QCOMPARE(sampleCount(*page, row), 1);
        QCOMPARE(surfaceOf(*page, row)->viewEnd(), 0.1);
    }
    if (!label.isEmpty())
        QCOMPARE(labelText(*page, qPrintable(label)), labelFollows ? after : before);

    box->setChecked(true);
    QVERIFY(page->liveTrace());
    f->feed(resumeMs);
    const double resumed = (2100 + resumeMs) / 1000.0;
    for (int row = 0; row < rowCount(*page); ++row) {
        QCOMPARE(sampleCount(*page, row), 2);
        QCOMPARE(series(*page, row)->times().last(), resumed);
    }
    QCOMPARE(surfaceOf(*page)->viewEnd(), scrollsAtResume ? resumed : 0.1);
    if (!label.isEmpty())
        QCOMPARE(labelText(*page, qPrintable(label)), after);
    // And the window follows the readings again.
    f->feed(100);
    QCOMPARE(surfaceOf(*page)->viewEnd(), resumed + 0.1);
}

void TestDevicePages::setsKeepTheirArrival_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("away");
    QTest::addColumn<int>("batchMs");
    QTest::addColumn<int>("periodMs");
    // 0 shown, 1 behind another tab, 2 window minimised.
    struct Way { const char *name; int away; int batchMs; };
    const Way ways[] = {{"shown, 50 ms batches", 0, 50},
                        {"tab behind, 50 ms batches", 1, 50},
                        {"window minimised, 50 ms batches", 2, 50},
                        {"tab behind, 1 s batches", 1, 1000}};
    struct Kind { const char *kind; int periodMs; };
    // The modules' fastest set rates: IMU 100 Hz, Ovira8 250 Hz, Kelvo8 50 Hz.
    const Kind kinds[] = {{"IMU", 10}, {"Ovira8", 4}, {"Kelvo8", 20}};
    for (const Kind &k : kinds) {
        for (const Way &w : ways)
            QTest::newRow(qPrintable(rowName(k.kind, w.name))) << k.kind << w.away << w.batchMs << k.periodMs;
    }
}

// The same sets, one page taking each as it arrives while shown, the other
// taking them in batches, shown or out of sight: the series are the same,
// sample for sample, time and value.
void TestDevicePages::setsKeepTheirArrival()
{
    QFETCH(QString, kind);
    QFETCH(int, away);
    QFETCH(int, batchMs);
    QFETCH(int, periodMs);
    const int streamMs = 3000;

    std::unique_ptr<KindPage> shown = makePage(kind);
    std::unique_ptr<KindPage> batched = makePage(kind);
    QCOMPARE(batched->clock().nowNs(), shown->clock().nowNs());
    if (away == 1) {
        batched->tabs().setCurrentIndex(0);
        QVERIFY(!batched->page()->isVisible());
    } else if (away == 2) {
        batched->tabs().showMinimized();
        QTRY_VERIFY(batched->tabs().isMinimized());
    }
    const qint64 start = shown->clock().nowNs();
    const qint64 periodNs = qint64(periodMs) * 1000000;
    // Frames end a little after each period starts, as on a real bus.
    const qint64 offsetNs = 130000;
    int n = 0;
    for (qint64 at = periodNs; at <= qint64(streamMs) * 1000000; at += periodNs) {
        shown->clock().setNs(start + at + offsetNs);
        shown->arrive(n++, shown->page()->pageTime(start + at + offsetNs));
    }
    n = 0;
    qint64 at = periodNs;
    for (qint64 handOff = batchMs; handOff <= streamMs + batchMs; handOff += batchMs) {
        batched->clock().setNs(start + handOff * 1000000);
        for (; at <= qint64(streamMs) * 1000000 && start + at + offsetNs <= batched->clock().nowNs(); at += periodNs)
            batched->arrive(n++, batched->page()->pageTime(start + at + offsetNs));
    }

    const double interval = kind == "Kelvo8" ? 0.025 : 0.016;
    const int expected = int(streamMs / 1000.0 / (std::floor(interval * 1000.0 / periodMs + 1) * periodMs / 1000.0));
    for (int row = 0; row < rowCount(*shown->page()); ++row) {
        QVERIFY2(sampleCount(*shown->page(), row) >= expected - 1,
                 qPrintable(QStringLiteral("%1 of %2").arg(sampleCount(*shown->page(), row)).arg(expected)));
        QCOMPARE(series(*batched->page(), row)->times(), series(*shown->page(), row)->times());
        QCOMPARE(series(*batched->page(), row)->values(), series(*shown->page(), row)->values());
    }
}

QTEST_MAIN(TestDevicePages)
#include "tst_devicepages.moc"
