/*
 * Writes monitor frames with saveCandumpLog and reads them back with parseLogLine, the log reader
 * used elsewhere in the program, so writer and reader are held to the same format. frameOf builds
 * the input, and the file passes through a temporary directory that is removed afterwards. A
 * second test covers the error text for a path that cannot be opened.
 */
#include "monitor/tracesave.h"

#include "record/candumplog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {
// Takes microseconds and stores nanoseconds. The length comes from the hex text even for a remote
// frame, so "0000" gives length 2 with no data copied. The text must not decode to more bytes than
// f.data holds, since the copy is not bounded here.
MonitorFrame frameOf(qint64 us, int channel, quint32 id, bool extended, MonitorFrame::Kind kind, const char *hex,
                     MonitorFrame::Direction direction)
{
    MonitorFrame f;
    f.timeNs = us * 1000;
    f.channel = quint8(channel);
    f.id = id;
    f.extended = extended;
    f.kind = kind;
    f.direction = direction;
    const QByteArray bytes = QByteArray::fromHex(hex);
    f.length = quint8(bytes.size());
    if (kind != MonitorFrame::Remote)
        std::memcpy(f.data, bytes.constData(), size_t(bytes.size()));
    return f;
}
}

class TestTraceSave : public QObject
{
    Q_OBJECT

private slots:
    void readBackByTheLogReader();
    void unwritablePathSaysWhy();
};

void TestTraceSave::readBackByTheLogReader()
{
    // Wall-clock time of frame time zero, in microseconds. A frame at 3500 us is therefore written
    // as 1702212345.003500.
    const qint64 wallAtZeroUs = 1702212345000000LL;
    const QVector<MonitorFrame> frames = {
        frameOf(1000, 0, 0x123, false, MonitorFrame::Data, "0102030405060708", MonitorFrame::Rx),
        frameOf(2500, 1, 0x18FF0102, true, MonitorFrame::Data, "AABB", MonitorFrame::Tx),
        frameOf(3000, 0, 0x7DF, false, MonitorFrame::Remote, "0000", MonitorFrame::Tx),
        frameOf(3500, 0, 0x004, false, MonitorFrame::Error, "0010000000008200", MonitorFrame::Rx),
        frameOf(4000, 1, 0x200, false, MonitorFrame::Data, "", MonitorFrame::Rx),
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shown.log"));
    QString error;
    QVERIFY(saveCandumpLog(path, frames, {"vcan0", "vcan1"}, wallAtZeroUs, &error));
    QVERIFY(error.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), frames.size() + 1); // the last line ends in a newline
    QVector<LogFrame> read;
    for (const QByteArray &line : lines) {
        LogFrame f;
        if (parseLogLine(line, &f))
            read.append(f);
    }
    // The error report is written as candump writes error frames, which the reader passes over.
    QCOMPARE(lines.at(3), QByteArray("(1702212345.003500) vcan0 20000004#0010000000008200"));
    QCOMPARE(read.size(), 4);
    // Positions in frames of the four that are read back; index 3, the error report, is left out.
    // The size check above keeps the loop within this array.
    const int data[] = {0, 1, 2, 4};
    for (int i = 0; i < read.size(); ++i) {
        const MonitorFrame &want = frames.at(data[i]);
        const LogFrame &got = read.at(i);
        QCOMPARE(got.timeUs, wallAtZeroUs + want.timeNs / 1000);
        QCOMPARE(got.interface, want.channel == 0 ? QByteArray("vcan0") : QByteArray("vcan1"));
        QCOMPARE(got.id, want.id);
        QCOMPARE(got.extended, want.extended);
        QCOMPARE(got.remote, want.kind == MonitorFrame::Remote);
        QCOMPARE(got.sent, want.direction == MonitorFrame::Tx);
        // Only the remote flag is compared for a remote frame, not its length or data.
        if (!got.remote) {
            QCOMPARE(int(got.length), int(want.length));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data), got.length),
                     QByteArray(reinterpret_cast<const char *>(want.data), want.length));
        }
    }
}

void TestTraceSave::unwritablePathSaysWhy()
{
    QTemporaryDir dir;
    // The parent folders do not exist and must not be created by the save. The frame list is
    // empty, so the failure can only come from the path.
    const QString path = dir.filePath(QStringLiteral("no/such/folder/shown.log"));
    QString error;
    QVERIFY(!saveCandumpLog(path, {}, {}, 0, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot write ") + path), qPrintable(error));
}

// Needs no display: this main creates a QCoreApplication, which is enough for file work.
QTEST_GUILESS_MAIN(TestTraceSave)
#include "tst_tracesave.moc"
