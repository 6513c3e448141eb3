#pragma once

#include "canmessage.h"

#include <QByteArray>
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
