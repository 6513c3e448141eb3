#pragma once

#include "can/canmessage.h"
#include "devices/protocol.h"

#include <QByteArray>
#include <QTest>
#include <QVector>

// Test rows give frames as hex strings ("03E8FF38..."); these turn them into
// the byte pointers the decoders take and back.
inline QByteArray hexBytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

inline const quint8 *bytePointer(const QByteArray &bytes)
{
    return reinterpret_cast<const quint8 *>(bytes.constData());
}

inline QByteArray frameBytes(const CANMessage &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data), 8);
}

inline QVector<double> values(const double *array, int count)
{
    return QVector<double>(array, array + count);
}

// `count` copies of `fill` with `replacement` written from index `at`.
inline QVector<double> filled(int count, double fill, int at = 0, const QVector<double> &replacement = {})
{
    QVector<double> out(count, fill);
    for (int i = 0; i < replacement.size(); ++i)
        out[at + i] = replacement[i];
    return out;
}

// QCOMPARE of two vectors of readings, element by element with QCOMPARE's
// fuzziness for doubles (25.1 decoded from 251 * 0.1 is not bit-equal to 25.1);
// on a mismatch it shows both vectors whole.
#define COMPARE_READINGS(actual, expected)                                          \
    do {                                                                           \
        const QVector<double> actual_ = (actual);                                  \
        const QVector<double> expected_ = (expected);                              \
        QCOMPARE(actual_.size(), expected_.size());                                \
        for (int i_ = 0; i_ < actual_.size(); ++i_) {                              \
            if (!qFuzzyCompare(actual_[i_] + 1.0, expected_[i_] + 1.0))            \
                QCOMPARE(actual_, expected_);                                      \
        }                                                                          \
    } while (false)

// The columns of every kind's accepts() table; `modeColumn` names the
// setting that decides how many identifiers the module uses.
inline void addAcceptsColumns(const char *modeColumn)
{
    QTest::addColumn<int>(modeColumn);
    QTest::addColumn<int>("canId");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("expected");
}

// A host frame: standard identifier `expectedId`, 8 bytes, `expectedBytes`.
#define VERIFY_HOST_FRAME(frame, expectedId, expectedBytes)                         \
    do {                                                                           \
        const CANMessage frame_ = (frame);                                         \
        QCOMPARE(frame_.id, quint32(expectedId));                                  \
        QCOMPARE(frame_.length, quint8(8));                                        \
        QCOMPARE(frame_.extended, 0);                                              \
        QCOMPARE(frameBytes(frame_).toHex(), QByteArray(expectedBytes).toHex());   \
    } while (false)

// What every kind's announcement carries, as parsed into `a` from `bytes`
// and as applied to the Device `record`.
#define VERIFY_ANNOUNCED(a, record, bytes, expectedKind, serial, version)           \
    do {                                                                           \
        QCOMPARE((a).kind, (expectedKind));                                        \
        QCOMPARE(int((a).serialNumber), (serial));                                 \
        QCOMPARE((a).version, (version));                                          \
        QCOMPARE((a).tag, frameTag(bytePointer(bytes)));                           \
        QCOMPARE(int((record).serialNumber), (serial));                            \
        QCOMPARE((record).version, (version));                                     \
    } while (false)
