// The hardware backend on a machine without a reader: every call fails
// cleanly, nothing blocks.
#include <QtTest>

#include "d2xx_backend.h"

// Each test installs the hardware backend in init and clears it in cleanup, so no test leaves the
// backend set for the next one.
class TestFtdiBackend : public QObject
{
    Q_OBJECT
private slots:
    void init() { d2xx_set_backend(d2xx_ftdi_backend()); }
    void cleanup() { d2xx_set_backend(nullptr); }

    void open_without_device_fails()
    {
        // The handle starts non-null so that the check proves a failed FT_Open clears it.
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
        QVERIFY(FT_Open(0, &h) != FT_OK);
        QVERIFY(h == nullptr);
    }

    void device_list_is_empty()
    {
        // The counts start non-zero so that the checks prove the calls overwrite them with 0.
        DWORD count = 5;
        QCOMPARE(FT_CreateDeviceInfoList(&count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(0));
        FT_DEVICE_LIST_INFO_NODE node;
        count = 1;
        QVERIFY(FT_GetDeviceInfoList(&node, &count) != FT_OK);
        QCOMPARE(count, DWORD(0));
    }

    void calls_on_no_handle_fail_and_move_nothing()
    {
        unsigned char buf[4] = {1, 2, 3, 4};
        // 99 is a sentinel: the checks prove failing reads and writes zero the count they report.
        DWORD n = 99;
        QVERIFY(FT_Read(nullptr, buf, 4, &n) != FT_OK);
        QCOMPARE(n, DWORD(0));
        n = 99;
        QVERIFY(FT_Write(nullptr, buf, 4, &n) != FT_OK);
        QCOMPARE(n, DWORD(0));
        DWORD rx = 7;
        QVERIFY(FT_GetQueueStatus(nullptr, &rx) != FT_OK);
        QVERIFY(FT_SetBaudRate(nullptr, 1000000) != FT_OK);
        QVERIFY(FT_Purge(nullptr, FT_PURGE_RX | FT_PURGE_TX) != FT_OK);
        QVERIFY(FT_Close(nullptr) != FT_OK);
    }

    void seconds_follow_the_host_clock()
    {
        long now = long(time(nullptr));
        // One second of slack allows for a tick between the two readings.
        QVERIFY(qAbs(FTX_Seconds() - now) <= 1);
    }
};

QTEST_APPLESS_MAIN(TestFtdiBackend)
#include "test_ftdi_backend.moc"
