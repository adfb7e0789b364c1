// Test checks on a model chip: its control requests as short texts, and
// whether the host has given back what it took from libusb.
#pragma once

#include <QStringList>
#include <QtTest>

#include "emu_peer.h"

// "reset 0", "baud 1000000" (the rate of the divisor), "latency 2", "data 0008".
inline QString describe(const usbmodel::ControlRequest &r)
{
    switch (r.request) {
    case usbmodel::REQ_RESET:
        return QString("reset %1").arg(r.value);
    case usbmodel::REQ_BAUD_RATE:
        return QString("baud %1").arg(usbmodel::baud_of_divisor(r.value, r.index));
    case usbmodel::REQ_DATA:
        return QString("data %1").arg(r.value, 4, 16, QChar('0'));
    case usbmodel::REQ_LATENCY_TIMER:
        return QString("latency %1").arg(r.value);
    default:
        return QString("request %1 value %2").arg(r.request).arg(r.value);
    }
}

inline QStringList describe_all(const std::vector<usbmodel::ControlRequest> &requests)
{
    QStringList out;
    for (const auto &r : requests)
        out << describe(r);
    return out;
}

// No handle, claim, context or device reference left.
inline void check_released(ModelReader &reader)
{
    QCOMPARE(reader.chip().open_handles(), 0);
    QVERIFY(!reader.chip().claimed());
    QCOMPARE(reader.contexts_held(), 0);
    QCOMPARE(reader.devices_held(), 0);
}
