// The frame layouts of the kind table against the decoders: random frames of
// every layout mode decoded both ways give the same readings, and the layouts
// name exactly the frames and columns the decoders use.
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/signallayout.h"

#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Written into the values marked as serial number, so that random bytes there do not name another
// module.
const quint16 Serial = 0x1234;
const int FramesPerLayout = 300;

// Builds a record the way a module's announcement would, so that the settings byte goes through
// the kind's own code. The caller owns the result.
std::unique_ptr<Device> recordIn(const ModuleKind &kind, quint8 settings)
{
    std::unique_ptr<Device> record(kind.create());
    Announcement a;
    a.kind = kind.code;
    a.serialNumber = Serial;
    a.baseId = kind.defaultBaseId;
    a.settings = settings;
    kind.applyAnnouncement(record.get(), a);
    record->infoReceived = true;
    return record;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: for b = 2000 a
// difference of 2e-6 passes. NaN on either side fails.
bool near(double a, double b)
{
    return std::fabs(a - b) <= 1e-9 * qMax(1.0, std::fabs(b));
}

} // namespace

class TestSignalLayout : public QObject
{
    Q_OBJECT

private slots:
    void decodersAgree_data();
    void decodersAgree();
    void framesAndColumns_data();
    void framesAndColumns();
    void bitPlaces_data();
    void bitPlaces();
    void undefinedModes_data();
    void undefinedModes();
};

namespace {
// Fills the table of whichever _data slot calls it, with one row per kind and defined settings
// byte. It is a free function because Qt Test would run a private slot as a test of its own.
void everyLayoutMode()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("settings");
    for (const ModuleKind *kind : ModuleKinds) {
        // A kind without modes would add no rows and go untested without a word.
        QVERIFY2(kind->layoutModeCount > 0, kind->name);
        for (int i = 0; i < kind->layoutModeCount; ++i)
            QTest::addRow("%s 0x%02X", kind->name, kind->layoutModes[i]) << kind->code << int(kind->layoutModes[i]);
    }
}
} // namespace

void TestSignalLayout::decodersAgree_data()
{
    everyLayoutMode();
}

void TestSignalLayout::decodersAgree()
{
    QFETCH(int, kind);
    QFETCH(int, settings);
    const ModuleKind &k = *moduleKind(kind);
    const std::unique_ptr<Device> record = recordIn(k, quint8(settings));
    const QVector<FrameLayout> frames = frameLayouts(*record);
    QVERIFY(!frames.isEmpty());
    const QStringList columns = k.columns(*record);
    // The seed depends only on the row, so a failing frame comes up again on the next run.
    QRandomGenerator random(quint32(kind * 256 + settings));
    int compared = 0;
    for (const FrameLayout &frame : frames) {
        const quint32 id = record->canId + frame.offset;
        for (int n = 0; n < FramesPerLayout; ++n) {
            quint8 data[8];
            for (quint8 &b : data)
                b = quint8(random.bounded(256));
            // A random selector could name a group that does not exist, so a defined one is
            // written over it. This has to follow the random fill, which would overwrite it.
            if (const SignalLayout *mux = frame.selector()) {
                const SelectorName &pick = frame.selectorNames.at(random.bounded(frame.selectorNames.size()));
                putRawValue(*mux, pick.value, data);
            }
            for (const SignalLayout &value : frame.values) {
                if (value.isSerialNumber)
                    putRawValue(value, record->serialNumber, data);
            }
            QVERIFY(record->accepts(id));
            const int set = record->decode(id, data);
            // The result of decode picks the set of readings to compare; a negative one is read as
            // set 0.
            const QVector<double> decoded = k.values(*record, set < 0 ? 0 : set);
            for (const SignalLayout &value : frame.values) {
                // Values without a column have no reading to compare, and values of another
                // selector group are not in this frame.
                if (value.column.isEmpty() || !frame.carries(value, data))
                    continue;
                const int column = columns.indexOf(value.column);
                // Must come before the lookup below, since a missing column gives index -1.
                QVERIFY2(column >= 0, qPrintable(value.column));
                const double fromLayout = readingOf(value, data);
                QVERIFY2(near(decoded.at(column), fromLayout),
                         qPrintable(QStringLiteral("%1 %2: decoder %3, layout %4")
                                        .arg(frame.name, value.name)
                                        .arg(decoded.at(column), 0, 'g', 12)
                                        .arg(fromLayout, 0, 'g', 12)));
                ++compared;
            }
        }
    }
    // Guards against passing because everything was skipped: three layouts need at least 900
    // comparisons in total.
    QVERIFY(compared >= FramesPerLayout * frames.size());
}

void TestSignalLayout::framesAndColumns_data()
{
    everyLayoutMode();
}

void TestSignalLayout::framesAndColumns()
{
    QFETCH(int, kind);
    QFETCH(int, settings);
    const ModuleKind &k = *moduleKind(kind);
    const std::unique_ptr<Device> record = recordIn(k, quint8(settings));
    const QVector<FrameLayout> frames = frameLayouts(*record);
    // The identifiers the record takes are the layouts' frames, no more.
    QSet<quint32> laidOut;
    for (const FrameLayout &frame : frames)
        laidOut.insert(record->canId + frame.offset);
    // Probes from two below the base to seven above it, so the neighbours must be refused too. The
    // base must be at least 2: below that the start wraps to a huge number and the loop does not
    // run.
    for (quint32 id = record->canId - 2; id < record->canId + 8u; ++id)
        QCOMPARE(record->accepts(id), laidOut.contains(id));
    DataStream stream;
    stream.baseId = record->canId;
    k.dataStream(*record, &stream);
    // Relies on the layout with the highest offset being last in the list.
    QCOMPARE(qint64(stream.lastOffset), qint64(frames.last().offset));

    // Every column comes from a value, in the column's unit.
    QSet<QString> filled;
    for (const FrameLayout &frame : frames) {
        QSet<QString> names;
        // One 64-bit map of taken bits for each possible value of a selector byte, started afresh
        // for each frame.
        quint64 usedBits[256] = {};
        for (const SignalLayout &value : frame.values) {
            QVERIFY2(!names.contains(value.name), qPrintable(value.name));
            names.insert(value.name);
            QVERIFY(value.length > 0 && value.length <= 16);
            if (!value.column.isEmpty()) {
                filled.insert(value.column);
                QCOMPARE(value.unit, columnUnit(value.column));
            }
            QVERIFY(value.minimum < value.maximum);
            // Values that travel together never share a bit.
            quint8 ones[8];
            std::fill(ones, ones + 8, 0);
            // Writing all ones into a zeroed frame leaves exactly the bits the value occupies; a
            // length of 12 writes 0xFFF.
            putRawValue(value, (qint64(1) << value.length) - 1, ones);
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= quint64(ones[i]) << (8 * i);
            // The selector and values outside any group travel in every frame, so they claim their
            // bits in all 256 maps. A value with muxValue 2 claims them only in map 2, which lets
            // groups 1 and 2 use the same bytes.
            const int group = value.isSelector || value.muxValue < 0 ? -1 : value.muxValue;
            for (int g = 0; g < 256; ++g) {
                if (group < 0 || g == group) {
                    QVERIFY2((usedBits[g] & bits) == 0, qPrintable(frame.name + QLatin1Char(' ') + value.name));
                    usedBits[g] |= bits;
                }
            }
        }
        if (frame.selector())
            QVERIFY(!frame.selectorNames.isEmpty());
    }
    const QStringList columns = k.columns(*record);
    // Comparing sets catches both errors: a column that no value fills, and a value that names a
    // column the kind does not have.
    QCOMPARE(filled, QSet<QString>(columns.begin(), columns.end()));
}

// startBit is the value's most significant bit, counted as byte * 8 + bit with bit 7 at the top of
// a byte. A word at byte 6 thus starts at 6 * 8 + 7 = 55, and the value runs on from there towards
// lower bits and later bytes.
void TestSignalLayout::bitPlaces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("startBit");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<qint64>("raw");
    QTest::newRow("word at byte 0") << QByteArray::fromHex("1234000000000000") << 7 << 16 << false << qint64(0x1234);
    QTest::newRow("word at byte 6") << QByteArray::fromHex("000000000000abcd") << 55 << 16 << false << qint64(0xABCD);
    QTest::newRow("signed -1") << QByteArray::fromHex("ffff000000000000") << 7 << 16 << true << qint64(-1);
    // The same 16 bits depend on isSigned: 0x8000 is the lowest signed value, and FFFF is -1
    // signed but 65535 unsigned.
    QTest::newRow("signed lowest") << QByteArray::fromHex("0000000080000000") << 39 << 16 << true << qint64(-32768);
    QTest::newRow("unsigned top") << QByteArray::fromHex("ffff000000000000") << 7 << 16 << false << qint64(65535);
    QTest::newRow("high nibble") << QByteArray::fromHex("1a00000000000000") << 7 << 4 << false << qint64(1);
    QTest::newRow("whole byte 0") << QByteArray::fromHex("1a00000000000000") << 7 << 8 << false << qint64(0x1A);
    // Bit 3 is the top of the low nibble of byte 0, so the 12 bits are B from 0xAB and then all of
    // 0xCD.
    QTest::newRow("across bytes") << QByteArray::fromHex("abcd000000000000") << 3 << 12 << false << qint64(0xBCD);
}

void TestSignalLayout::bitPlaces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, startBit);
    QFETCH(int, length);
    QFETCH(bool, isSigned);
    QFETCH(qint64, raw);
    SignalLayout value;
    value.startBit = startBit;
    value.length = length;
    value.isSigned = isSigned;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    QCOMPARE(rawValue(value, data), raw);
    // Written back into a frame of other bits, only its own bits change.
    quint8 frame[8];
    // The complement differs from the data in every bit, so the value read back can only come from
    // the write. For the high nibble row 0x1A becomes 0xE5, and writing 1 makes it 0x15.
    for (int i = 0; i < 8; ++i)
        frame[i] = quint8(~data[i]);
    putRawValue(value, raw, frame);
    QCOMPARE(rawValue(value, frame), raw);
    quint8 mask[8] = {};
    putRawValue(value, (qint64(1) << length) - 1, mask);
    // Outside the mask the frame must still hold the complement. The casts are needed because ~
    // widens a byte to int.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(quint8(frame[i] & ~mask[i]), quint8(~data[i] & ~mask[i]));
}

void TestSignalLayout::undefinedModes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("settings");
    QTest::newRow("Ovira8 mode 3") << int(Device::KindOvira) << 0x1A;
    QTest::newRow("Kelvo8 mode 6") << int(Device::KindKelvo8) << 6;
    QTest::newRow("IMU gyro range 3") << int(Device::KindImu) << 0x0C;
}

// For settings without a defined layout the record is still made, but frameLayouts must answer
// with an empty list rather than the layout of some other mode.
void TestSignalLayout::undefinedModes()
{
    QFETCH(int, kind);
    QFETCH(int, settings);
    const std::unique_ptr<Device> record = recordIn(*moduleKind(kind), quint8(settings));
    QVERIFY(frameLayouts(*record).isEmpty());
}

QTEST_MAIN(TestSignalLayout)
#include "tst_signallayout.moc"
