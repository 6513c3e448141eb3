// The main window fits the screen it opens on: the form's size where the
// screen allows it, a remembered geometry moved and shrunk onto the screen,
// absurd remembered values replaced by the form's size; the Quit key closes
// the window as its close button does.
#include "app/manager.h"
#include "app/windowfit.h"
#include "pages/appsettings.h"
#include "pages/messagebox.h"
#include "sim/simbus.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

const QSize FormSize(815, 633);
const QRect Screen1280(0, 0, 1280, 900);
const QRect Screen1024(0, 0, 1024, 600);

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Geometry bytes as a window at `geometry` saves them.
QByteArray savedAt(const QRect &geometry)
{
    // The widget is never shown, so no window manager can alter the geometry before it is saved.
    QWidget widget;
    widget.setGeometry(geometry);
    return widget.saveGeometry();
}

} // namespace

Q_DECLARE_METATYPE(QMargins)

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fitted_data();
    void fitted();
    void firstWindowFits();
    void rememberedGeometryFitted_data();
    void rememberedGeometryFitted();
    void sizeSetBeforeShowStays();
    void quitKeyCloses();

private:
    // Made afresh for each test; every Manager is a local of its test, so it is gone before
    // cleanup() frees the bus it points to.
    std::unique_ptr<SimBus> _bus;
};

// Runs before each data row as well, so a geometry stored by one row cannot reach the next.
void TestWindowFit::init()
{
    registerCANMessageType();
    AppSettings::reset();
    AppSettings::setRemembering(true);
    // Answers every message box that goes through the seam with Ok, as nobody is there to click
    // one.
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        return QMessageBox::Ok;
    });
    _bus = std::make_unique<SimBus>(nullptr, 2);
}

void TestWindowFit::cleanup()
{
    _bus.reset();
    MessageBoxSeam::setHandler(nullptr);
    AppSettings::setRemembering(false);
}

void TestWindowFit::fitted_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("expected");
    const QMargins none;
    const QMargins titleBar(1, 28, 1, 1);
    // (1280 - 815) / 2 and (900 - 633) / 2, both rounded down: 232 and 133.
    const QRect centred1280(232, 133, 815, 633);

    QTest::newRow("form on 1280x900") << QRect(0, 0, 815, 633) << none << Screen1280 << QSize() << QRect(0, 0, 815, 633);
    QTest::newRow("form framed on 1280x900")
        << QRect(100, 80, 815, 633) << titleBar << Screen1280 << QSize() << QRect(100, 80, 815, 633);
    // 633 does not fit in 600, so the height is cut to 600 and the window moves up to y = 0; the
    // width of 815 fits and stays.
    QTest::newRow("form at y=20 on 1024x600")
        << QRect(0, 20, 815, 633) << none << Screen1024 << QSize() << QRect(0, 0, 815, 600);
    // The frame takes 28 above and 1 below, which leaves 600 - 29 = 571 for the content, starting
    // at y = 28.
    QTest::newRow("form framed on 1024x600")
        << QRect(1, 48, 815, 633) << titleBar << Screen1024 << QSize() << QRect(1, 28, 815, 571);
    // A size this far beyond the screen is discarded for the form's size, not cut to the screen;
    // the 1300x920 row further down is cut instead.
    QTest::newRow("3000x2000 on 1280x900") << QRect(0, 0, 3000, 2000) << none << Screen1280 << QSize() << centred1280;
    QTest::newRow("32767x32767") << QRect(0, 0, 32767, 32767) << none << Screen1280 << QSize() << centred1280;
    // Once the position is discarded the size goes with it: 815x633 is expected, not 900x700.
    QTest::newRow("far off to the top left")
        << QRect(-32000, -32000, 900, 700) << none << Screen1280 << QSize() << centred1280;
    QTest::newRow("far off to the bottom right")
        << QRect(30000, 30000, 900, 700) << none << Screen1280 << QSize() << centred1280;
    QTest::newRow("empty size") << QRect(100, 100, 0, 0) << none << Screen1280 << QSize() << centred1280;
    QTest::newRow("negative size") << QRect(100, 100, -50, -50) << none << Screen1280 << QSize() << centred1280;
    QTest::newRow("a little off the top left")
        << QRect(-40, -10, 900, 700) << none << Screen1280 << QSize() << QRect(0, 0, 900, 700);
    // Moved back by its outer edge: 1280 - 1 - 900 = 379 and 900 - 1 - 700 = 199.
    QTest::newRow("a little off the bottom right")
        << QRect(1000, 700, 900, 700) << titleBar << Screen1280 << QSize() << QRect(379, 199, 900, 700);
    // Cut to what the frame leaves: 1280 - 2 = 1278 wide and 900 - 29 = 871 high.
    QTest::newRow("a little larger than the screen")
        << QRect(0, 0, 1300, 920) << titleBar << Screen1280 << QSize() << QRect(1, 28, 1278, 871);
    QTest::newRow("kept on a second screen")
        << QRect(1400, 100, 1000, 700) << none << QRect(1280, 0, 1920, 1080) << QSize() << QRect(1400, 100, 1000, 700);
    QTest::newRow("second screen left of the first")
        << QRect(-1800, 50, 815, 633) << none << QRect(-1920, 0, 1920, 1080) << QSize() << QRect(-1800, 50, 815, 633);
    QTest::newRow("below a top panel")
        << QRect(0, 0, 815, 633) << none << QRect(0, 32, 1024, 568) << QSize() << QRect(0, 32, 815, 568);
    // The minimum wins over the screen: 650 is kept although only 600 is there, so the bottom 50
    // pixels hang off.
    QTest::newRow("never below the window's least")
        << QRect(0, 0, 815, 633) << none << Screen1024 << QSize(700, 650) << QRect(0, 0, 815, 650);
}

void TestWindowFit::fitted()
{
    QFETCH(QRect, wanted);
    QFETCH(QMargins, frame);
    QFETCH(QRect, screen);
    QFETCH(QSize, minimum);
    QFETCH(QRect, expected);
    // Both rectangles exclude the frame, hence the margins added before the containment check
    // below.
    const QRect place = WindowFit::fitted(wanted, frame, screen, FormSize, minimum);
    QCOMPARE(place, expected);
    // Whole on the screen, frame and all, whenever the window's least allows.
    if (!minimum.isValid() || minimum.height() <= screen.height())
        QVERIFY(screen.contains(place.marginsAdded(frame)));
}

void TestWindowFit::firstWindowFits()
{
    // The offscreen platform's screen (800 x 600) is smaller than the form.
    QVERIFY(available().height() < FormSize.height());
    Manager window(_bus.get());
    // boundedTo() takes the smaller value per dimension, so 815x633 on 800x600 gives 800x600.
    QCOMPARE(window.size(), FormSize.boundedTo(available().size()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Fitted again once the frame is known: the whole window and its status bar on screen.
    QTRY_VERIFY(available().contains(window.frameGeometry()));
    QStatusBar *bar = window.statusBar();
    QVERIFY(available().contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())));
}

void TestWindowFit::rememberedGeometryFitted_data()
{
    QTest::addColumn<QByteArray>("geometry");
    QTest::addColumn<bool>("keptAsIs");
    QTest::newRow("fits: kept") << savedAt(QRect(40, 50, 600, 400)) << true;
    QTest::newRow("3000x2000") << savedAt(QRect(0, 0, 3000, 2000)) << false;
    QTest::newRow("32767x32767") << savedAt(QRect(0, 0, 32767, 32767)) << false;
    QTest::newRow("negative position") << savedAt(QRect(-30000, -30000, 600, 400)) << false;
    // The length is given because the zero byte inside would otherwise end the array early.
    QTest::newRow("garbage bytes") << QByteArray("\x01\xd9\xd0\xcb\x00\x03garbage", 13) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestWindowFit::rememberedGeometryFitted()
{
    QFETCH(QByteArray, geometry);
    QFETCH(bool, keptAsIs);
    // Must be stored before the Manager is made, whose geometry is checked before it is shown.
    AppSettings().setValue("Window/geometry", geometry);
    Manager window(_bus.get());
    if (keptAsIs) {
        QCOMPARE(window.geometry(), QRect(40, 50, 600, 400));
    } else {
        // The form's size, as far as the screen allows it, on the screen.
        QCOMPARE(window.size(), FormSize.boundedTo(available().size()));
        QVERIFY(available().contains(window.geometry()));
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(available().contains(window.frameGeometry()));
    // Upper bounds only, as fitting the frame after the show may shrink the window further.
    if (!keptAsIs)
        QVERIFY(window.width() <= FormSize.width() && window.height() <= FormSize.height());
}

void TestWindowFit::sizeSetBeforeShowStays()
{
    // What the program itself sets after the window was made (a test rig's
    // size) is not undone when the window appears.
    Manager window(_bus.get());
    // Larger than the offscreen screen of 800x600, so a second fit would be bound to show.
    window.resize(1100, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The second fit would come in the events after the exposure.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(window.size(), QSize(1100, 800));
}

void TestWindowFit::quitKeyCloses()
{
    Manager window(_bus.get());
    QAction *quit = window.findChild<QAction *>("_actQuit");
    QVERIFY(quit);
    // The platform may define no Quit key; Ctrl+Q is expected then.
    const QList<QKeySequence> platform = QKeySequence::keyBindings(QKeySequence::Quit);
    QCOMPARE(quit->shortcuts(), platform.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : platform);

    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Neither the form's size nor too large for the screen, so finding it in a new window proves
    // it was restored.
    window.resize(640, 480);
    // Still nothing stored after the show and the resize, so the value found later comes from the
    // close.
    QVERIFY(AppSettings().value("Window/geometry").isNull());
    QTest::keySequence(&window, quit->shortcuts().first());
    QVERIFY(!window.isVisible());
    // As the close button: the geometry is remembered.
    QVERIFY(!AppSettings().value("Window/geometry").toByteArray().isEmpty());
    Manager again(_bus.get());
    QCOMPARE(again.size(), QSize(640, 480));
}

QTEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
