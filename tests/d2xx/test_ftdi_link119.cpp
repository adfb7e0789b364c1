// The 1.19 program's port over the libftdi1 backend and a model FTDI chip:
// its set-up and its waits for status bytes and 72-byte replies on the
// model's clock.
#include <QtTest>

#include "data_support.h"
#include "emu_peer.h"
#include "model_checks.h"
#include "usb_port.h"

namespace {

emu::Config reader_119()
{
    emu::Config config;
    config.firmware = 0x0119;
    return config;
}

} // namespace

class TestFtdiLink119 : public QObject
{
    Q_OBJECT
private slots:
    // 500,000 baud (divisor 6 of the 3 MHz clock), latency 2, 8N1 twice; the
    // 1.19 port purges nothing, so a byte that came during the set-up is
    // still there for the first wait.
    void open_sets_up_the_chip()
    {
        ModelReader reader(reader_119());
        reader->receive_at(usbmodel::now_ms() + 3, {0x5A});
        USBPortWin port;
        QVERIFY(port.open());
        QCOMPARE(describe_all(reader.chip().requests()),
                 QStringList({"reset 0", "baud 9600", "baud 500000", "latency 2", "data 0008", "data 0008"}));
        QCOMPARE(reader.chip().baud(), uint32_t(500000));
        QVERIFY(!reader.chip().kernel_driver_bound());
        QCOMPARE(port.wait_ack(), 0xF0);
        port.close();
        QVERIFY(reader.chip().kernel_driver_bound());
        check_released(reader);
    }

    // Replies that come in pieces up to 2 s apart are taken whole; a wait
    // with nothing (more) coming ends after the seconds clock has moved by 3.
    void replies_data()
    {
        QTest::addColumn<bool>("packet");   // receive_packet72, else wait_ack
        QTest::addColumn<int>("first");     // bytes at +10 ms
        QTest::addColumn<int>("second");    // bytes at +2010 ms
        QTest::addColumn<int>("result");
        QTest::newRow("acknowledge") << false << 1 << 0 << 0xAA;
        QTest::newRow("no status byte") << false << 0 << 0 << -1;
        QTest::newRow("packet in two pieces") << true << 41 << 31 << 0x55;
        QTest::newRow("packet that stops short") << true << 41 << 0 << -1;
    }
    void replies()
    {
        QFETCH(bool, packet);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, result);
        ModelReader reader(reader_119());
        USBPortWin port;
        QVERIFY(port.open());
        std::vector<uint8_t> bytes = random_bytes(size_t(first + second), 5);
        if (!bytes.empty())
            bytes[0] = packet ? 0x55 : 0xAA;
        const int64_t t0 = usbmodel::now_ms();
        if (first)
            reader->receive_at(t0 + 10, std::vector<uint8_t>(bytes.begin(), bytes.begin() + first));
        if (second)
            reader->receive_at(t0 + 2010, std::vector<uint8_t>(bytes.begin() + first, bytes.end()));
        unsigned char got[72] = {};
        QCOMPARE(packet ? port.receive_packet72(got) : port.wait_ack(), result);
        const int64_t took = usbmodel::now_ms() - t0;
        if (result == 0x55)
            QVERIFY(bytes_of(got, 72) == bytes_of(bytes));
        if (result == -1) {
            // The window restarts at the last bytes that came.
            const int64_t from = first ? (second ? 2010 : 10) : 0;
            QVERIFY2(took >= from + 2000 && took <= from + 3010, qPrintable(QString("took %1 ms").arg(took)));
        }
        port.close();
        check_released(reader);
    }
};

QTEST_APPLESS_MAIN(TestFtdiLink119)
#include "test_ftdi_link119.moc"
