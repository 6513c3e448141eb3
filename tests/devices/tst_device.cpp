/*
 * Checks what a module record holds before any announcement has reached it, once for each of the
 * three kinds, and that the time of last contact and the kind code read back correctly. The tests
 * work on bare records, with no bus or window.
 */
#include "devices/device.h"
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"

#include <QtTest>

#include <memory>

class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void freshRecord_data();
    void freshRecord();
    void lastSeen();
};

void TestDevice::freshRecord_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("IMU") << Device::KindImu;
    QTest::newRow("Kelvo8") << Device::KindKelvo8;
    QTest::newRow("Ovira") << Device::KindOvira;
}

// An unlisted kind falls through to Ovira; the kind() comparison in freshRecord() would then
// expose it.
static std::unique_ptr<Device> makeRecord(int kind)
{
    switch (kind) {
    case Device::KindImu: return std::make_unique<IMU>();
    case Device::KindKelvo8: return std::make_unique<Kelvo8>();
    default: return std::make_unique<Ovira>();
    }
}

void TestDevice::freshRecord()
{
    QFETCH(int, kind);
    std::unique_ptr<Device> device = makeRecord(kind);
    QCOMPARE(device->kind(), kind);
    // A new record is not yet tied to a page.
    QVERIFY(device->page == nullptr);
    QCOMPARE(device->infoReceived, false);
    QCOMPARE(device->serialNumber, quint16(0));
    QCOMPARE(device->baudIndex, quint8(0));
    QCOMPARE(device->canId, quint16(0));
    QCOMPARE(device->version, 0.0f);
    QCOMPARE(device->lastSeen(), 0.0);
}

void TestDevice::lastSeen()
{
    Ovira ovira;
    ovira.setLastSeen(12.345);
    QCOMPARE(ovira.lastSeen(), 12.345);
    // Kind codes are fixed by the class, whatever happens to the fields.
    IMU imu;
    Kelvo8 kelvo8;
    // Plain numbers are used on purpose in place of the enum names, so renumbering the enum fails
    // here.
    QCOMPARE(imu.kind(), 1);
    QCOMPARE(kelvo8.kind(), 2);
    QCOMPARE(ovira.kind(), 3);
}

QTEST_APPLESS_MAIN(TestDevice)
#include "tst_device.moc"
