// The libftdi1 backend over a model FTDI chip on a model USB bus: what the
// chip receives when a port opens, the read semantics, the device list and
// the faults of a real link.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <libusb.h>

#include <QtTest>

#include "data_support.h"
#include "emu_peer.h"
#include "model_checks.h"
#include "usb_port.h"

namespace {

// The host side of a set-up at the reader's settings, without the port class.
FT_HANDLE open_link()
{
    FT_HANDLE h = nullptr;
    if (FT_Open(0, &h) != FT_OK)
        return nullptr;
    FT_SetBaudRate(h, 1000000);
    FT_SetLatencyTimer(h, 2);
    FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    FT_SetTimeouts(h, 2000, 0);
    return h;
}

// What the code under test prints on standard error meanwhile.
class StderrCapture
{
public:
    StderrCapture() : file(std::tmpfile())
    {
        std::fflush(stderr);
        saved = dup(2);
        dup2(fileno(file), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file);
    }
    QString text()
    {
        restore();
        std::rewind(file);
        QByteArray bytes;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            bytes.append(buf, int(n));
        return QString::fromLocal8Bit(bytes);
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    std::FILE *file;
    int saved = -1;
};

// A serial peer that never answers.
class SilentPeer : public usbmodel::SerialPeer
{
public:
    bool attach() override { return true; }
    void detach() override {}
    bool send(const uint8_t *, size_t) override { return true; }
    long receive(uint8_t *, size_t) override { return 0; }
    bool present() const override { return true; }
    uint32_t baud() const override { return 1000000; }
};

} // namespace

class TestFtdiLink : public QObject
{
    Q_OBJECT
private slots:
    void init() { std::memset(write_key, 0, sizeof write_key); }

    // libftdi resets the chip at 9600 baud; the port then sets its own rate
    // (divisor 3 of the 3 MHz clock), latency and 8N1 twice; nothing is
    // pending, so nothing is purged. The kernel driver is detached while the
    // port is open and given back at close.
    void open_sets_up_the_chip()
    {
        ModelReader reader;
        QVERIFY(reader.chip().kernel_driver_bound());
        USBPortWin port;
        QVERIFY(port.open());
        QCOMPARE(describe_all(reader.chip().requests()),
                 QStringList({"reset 0", "baud 9600", "baud 1000000", "latency 2", "data 0008", "data 0008"}));
        QCOMPARE(reader.chip().baud(), uint32_t(1000000));
        QCOMPARE(reader.chip().latency_ms(), uint8_t(2));
        QVERIFY(!reader.chip().kernel_driver_bound());
        QVERIFY(reader.chip().claimed());
        port.close();
        QVERIFY(reader.chip().kernel_driver_bound());
        check_released(reader);
    }

    // The divisor the chip receives gives the rate asked for (the 3.x link's
    // and the 1.19 link's); a rate the chip cannot make is refused and the
    // chip keeps its rate.
    void baud_rate_divisor_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("rate");
        QTest::newRow("1,000,000") << 1000000 << int(FT_OK) << 1000000;
        QTest::newRow("500,000") << 500000 << int(FT_OK) << 500000;
        QTest::newRow("115,200") << 115200 << int(FT_OK) << 115385;
        QTest::newRow("50: below the slowest divisor") << 50 << int(FT_INVALID_BAUD_RATE) << 9600;
    }
    void baud_rate_divisor()
    {
        QFETCH(int, asked);
        QFETCH(int, status);
        QFETCH(int, rate);
        ModelReader reader;
        FT_HANDLE h = nullptr;
        QCOMPARE(FT_Open(0, &h), FT_STATUS(FT_OK));
        QCOMPARE(FT_SetBaudRate(h, ULONG(asked)), FT_STATUS(status));
        QCOMPARE(reader.chip().baud(), uint32_t(rate));
        FT_Close(h);
    }

    // A byte waiting at open makes the port flush both directions of the chip.
    void open_purges_pending_bytes()
    {
        ModelReader reader;
        // Arrives while the port sets the chip up, after libftdi's reset.
        reader->receive_at(usbmodel::now_ms() + 3, {0x5A});
        USBPortWin port;
        QVERIFY(port.open());
        const QStringList requests = describe_all(reader.chip().requests());
        QVERIFY2(requests.contains("reset 1") && requests.contains("reset 2"), qPrintable(requests.join(", ")));
        QCOMPARE(requests.last(), QString("reset 2"));
        QCOMPARE(reader.chip().waiting_for_host(), size_t(0));
        unsigned char b = 0;
        QCOMPARE(port.read(&b, 1), 0);
        port.close();
    }

    // Data spanning many packets comes through byte for byte, without the
    // status bytes; a read returns as soon as its bytes are there (short data
    // within the latency period), or at its read time-out with what came.
    void read_semantics_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("most_ms"); // virtual time the read may take
        QTest::newRow("10 bytes, within the latency") << 10 << 10 << 3;
        QTest::newRow("5000 bytes") << 5000 << 5000 << 55;
        QTest::newRow("short of the count: read time-out") << 100 << 200 << 2004;
        QTest::newRow("nothing: read time-out") << 0 << 64 << 2004;
    }
    void read_semantics()
    {
        QFETCH(int, sent);
        QFETCH(int, asked);
        QFETCH(int, most_ms);
        ModelReader reader;
        FT_HANDLE h = open_link();
        QVERIFY(h);
        const std::vector<uint8_t> data = random_bytes(size_t(sent), 7);
        const int64_t t0 = usbmodel::now_ms() + 5;
        if (sent)
            reader->receive_at(t0, data);
        // Let the chip's latency period run out meanwhile, then ask.
        usbmodel::sleep_ms(5);
        std::vector<unsigned char> buf(size_t(asked) + 8, 0xEE);
        DWORD got = 12345;
        QCOMPARE(FT_Read(h, buf.data(), DWORD(asked), &got), FT_STATUS(FT_OK));
        const int64_t took = usbmodel::now_ms() - t0;
        QCOMPARE(int(got), std::min(sent, asked));
        QVERIFY(bytes_of(buf.data(), int(got)) == bytes_of(data).left(int(got)));
        QCOMPARE(buf[size_t(asked)], uint8_t(0xEE));
        QVERIFY2(took <= most_ms, qPrintable(QString("took %1 ms").arg(took)));
        if (asked > sent)
            QVERIFY2(took >= 2000, qPrintable(QString("took %1 ms").arg(took)));
        QCOMPARE(FT_Close(h), FT_STATUS(FT_OK));
        check_released(reader);
    }

    // The receive-queue count is the data bytes waiting, status bytes left out.
    void queue_count()
    {
        ModelReader reader;
        FT_HANDLE h = open_link();
        QVERIFY(h);
        DWORD rx = 99;
        QCOMPARE(FT_GetQueueStatus(h, &rx), FT_STATUS(FT_OK));
        QCOMPARE(rx, DWORD(0));
        const std::vector<uint8_t> data = random_bytes(300, 3);
        reader->receive_at(usbmodel::now_ms(), data);
        usbmodel::sleep_ms(10);
        QCOMPARE(FT_GetQueueStatus(h, &rx), FT_STATUS(FT_OK));
        QCOMPARE(rx, DWORD(300));
        unsigned char buf[300];
        DWORD got = 0;
        QCOMPARE(FT_Read(h, buf, 300, &got), FT_STATUS(FT_OK));
        QCOMPARE(got, DWORD(300));
        QVERIFY(bytes_of(buf, 300) == bytes_of(data));
        QCOMPARE(FT_GetQueueStatus(h, &rx), FT_STATUS(FT_OK));
        QCOMPARE(rx, DWORD(0));
        FT_Close(h);
    }

    // Every FTDI chip on the bus is listed in bus order with its serial
    // number (cut to the node's 15 characters); other devices are not. The
    // key comes from the first serial number.
    void device_list_and_key_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("listed");
        QTest::newRow("8 characters") << "FT5XK2QA" << "FT5XK2QA";
        QTest::newRow("longer than the node") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ" << "ABCDEFGHIJKLMNO";
    }
    void device_list_and_key()
    {
        QFETCH(QString, second);
        QFETCH(QString, listed);
        ModelReader reader;
        SilentPeer silent;
        usbmodel::Chip::Ids hub;
        hub.vendor = 0x1D6B;
        hub.product = 0x0002;
        usbmodel::Chip other_device(&silent, "HUB0001", hub);
        usbmodel::Chip second_chip(&silent, second.toStdString());
        usbmodel::attach(&other_device);
        usbmodel::attach(&second_chip);

        DWORD count = 0;
        QCOMPARE(FT_CreateDeviceInfoList(&count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(2));
        FT_DEVICE_LIST_INFO_NODE nodes[3];
        std::memset(nodes, 0x7F, sizeof nodes);
        count = 3;
        QCOMPARE(FT_GetDeviceInfoList(nodes, &count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(2));
        QCOMPARE(QString(nodes[0].SerialNumber), QString("QW320001"));
        QCOMPARE(QString(nodes[1].SerialNumber), listed);
        QCOMPARE(nodes[0].ID, ULONG(0x04036001));
        QCOMPARE(QString(nodes[0].Description), QString("FT232R USB UART"));
        QVERIFY(reader.chip().kernel_driver_bound());

        USBPortWin port;
        QVERIFY(port.open());
        unsigned char expected[8];
        std::memcpy(expected, "QW320001", 8);
        for (int half = 0; half < 2; ++half) {
            uint32_t c = crc32(4, expected + 4 * half);
            for (int i = 0; i < 4; ++i)
                expected[4 * half + i] = uint8_t(c >> (8 * i));
        }
        QVERIFY(std::memcmp(write_key, expected, 8) == 0);
        QCOMPARE(second_chip.open_handles(), 0);
        port.close();
        usbmodel::detach(&second_chip);
        usbmodel::detach(&other_device);
        check_released(reader);
    }

    // No FTDI chip, only another device, or a reader that has been pulled out.
    void no_device_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<bool>("other_device");
        QTest::newRow("empty bus") << false << false;
        QTest::newRow("another device only") << false << true;
        QTest::newRow("reader unplugged") << true << false;
    }
    void no_device()
    {
        QFETCH(bool, reader);
        QFETCH(bool, other_device);
        const int contexts = usbmodel::live_contexts();
        const int devices = usbmodel::live_devices();
        d2xx_set_backend(d2xx_ftdi_backend());
        d2xx_ftdi_set_clock(model_clock());
        std::unique_ptr<ModelReader> r(reader ? new ModelReader : nullptr);
        if (r)
            (*r)->unplug();
        SilentPeer silent;
        usbmodel::Chip::Ids ids;
        ids.vendor = 0x046D;
        ids.product = 0xC077;
        usbmodel::Chip other(&silent, "X", ids);
        if (other_device)
            usbmodel::attach(&other);

        USBPortWin port;
        QVERIFY(!port.open());
        QVERIFY(!port.is_open());
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
        QCOMPARE(FT_Open(0, &h), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QVERIFY(h == nullptr);
        DWORD count = 9;
        QCOMPARE(FT_CreateDeviceInfoList(&count), FT_STATUS(FT_OK));
        QCOMPARE(count, DWORD(0));
        if (other_device)
            usbmodel::detach(&other);
        r.reset();
        d2xx_set_backend(nullptr);
        d2xx_ftdi_set_clock(nullptr);
        QCOMPARE(usbmodel::live_contexts(), contexts);
        QCOMPARE(usbmodel::live_devices(), devices);
    }

    // A device the user may not open: the open fails, the hint to install the
    // udev rule goes to standard error, and the kernel driver stays bound.
    void permission_denied()
    {
        ModelReader reader;
        reader.chip().deny_open(LIBUSB_ERROR_ACCESS);
        USBPortWin port;
        StderrCapture err;
        QVERIFY(!port.open());
        const QString text = err.text();
        QVERIFY2(text.contains("permission problem: install the udev rule from the README"), qPrintable(text));
        QVERIFY(!port.is_open());
        QVERIFY(reader.chip().kernel_driver_bound());
        check_released(reader);
    }

    // The reader goes away in the middle of a read: the read ends with an
    // error after the bytes that came, at once; the handle still closes.
    void unplug_during_read_data()
    {
        QTest::addColumn<bool>("reader_side");
        QTest::newRow("chip off the bus after 1000 bytes") << false;
        QTest::newRow("reader unplugged") << true;
    }
    void unplug_during_read()
    {
        QFETCH(bool, reader_side);
        ModelReader reader;
        FT_HANDLE h = open_link();
        QVERIFY(h);
        const std::vector<uint8_t> data = random_bytes(5000, 11);
        reader->receive_at(usbmodel::now_ms(), data);
        if (reader_side)
            reader->unplug();
        else
            reader.chip().unplug_after_bytes(1000);
        const int64_t t0 = usbmodel::now_ms();
        std::vector<unsigned char> buf(5000);
        DWORD got = 0;
        QCOMPARE(FT_Read(h, buf.data(), 5000, &got), FT_STATUS(FT_IO_ERROR));
        QVERIFY(usbmodel::now_ms() - t0 < 100);
        // libftdi drops what its failing call had gathered, so some of the
        // bytes that reached the host may be missing from the end.
        QVERIFY(got <= (reader_side ? 0 : 1000));
        QVERIFY(bytes_of(buf.data(), int(got)) == bytes_of(data).left(int(got)));
        DWORD rx = 0;
        QCOMPARE(FT_GetQueueStatus(h, &rx), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(FT_Close(h), FT_STATUS(FT_OK));
        check_released(reader);
        QVERIFY(FT_Open(0, &h) != FT_OK);
    }
};

QTEST_APPLESS_MAIN(TestFtdiLink)
#include "test_ftdi_link.moc"
