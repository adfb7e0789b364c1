// USBPortWin over the emulated reader: the set-up sequence, the write key,
// and the waits of wait_ack and receive_packet on the virtual clock.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <QtTest>

#include "commands.h"
#include "data_support.h"
#include "ftd2xx.h"
#include "test_support.h"
#include "usb_port.h"

namespace {

// Checks, through the emulated reader, how USBPortWin drives the driver. It covers the exact order
// of driver calls in open, close and failed set-ups, and how the shared write_key is derived from
// a device serial number. It also covers how write_byte, send_packet, wait_ack and receive_packet
// behave as bytes arrive on the reader's clock. Call order is compared as QStringLists built from
// the device log, usually after clear_log so that only the step under study appears. write_key is
// shared by every port, so a second port, or a cleared write_key[0], shows whether the key is
// derived again.
QStringList calls_of(emu::Device &device)
{
    QStringList out;
    for (const std::string &c : device.calls())
        out << QString::fromStdString(c);
    return out;
}

// Gives the eight key bytes as space-separated hex, the form used by KEY_QW320001 and the
// key_sources rows.
QByteArray key_hex()
{
    return bytes_of(write_key, 8).toHex(' ');
}

// The driver calls open makes in this order before any purge or key derivation, with
// FT_SetDataCharacteristics made twice.
const QStringList SET_UP = {"FT_Open", "FT_SetBaudRate", "FT_SetLatencyTimer",
                            "FT_SetDataCharacteristics", "FT_SetDataCharacteristics",
                            "FT_SetTimeouts", "FT_GetStatus"};
// The device-list calls made only when the key is derived.
const QStringList KEY_CALLS = {"FT_CreateDeviceInfoList", "FT_GetDeviceInfoList"};

// crc32 of "QW32" and of "0001", least significant byte first.
const QByteArray KEY_QW320001 = "5e bb ba 07 e4 f4 9c 7b";

} // namespace

class LinkPort : public QObject
{
    Q_OBJECT

private slots:
    void close_without_open_makes_no_call();
    void open_sets_up_and_derives_the_key_once();
    void open_purges_only_pending_bytes_data();
    void open_purges_only_pending_bytes();
    void failed_set_up_data();
    void failed_set_up();
    void key_sources_data();
    void key_sources();
    void write_byte_and_send_packet_counts();

    void wait_ack_answers_data();
    void wait_ack_answers();
    void wait_ack_gives_up_after_three_clock_seconds();
    void receive_packet_status_byte_returns_at_once_data();
    void receive_packet_status_byte_returns_at_once();
    void receive_packet_stopping_short();
    void receive_packet_in_slow_pieces();
};

// Closing a port that was never opened returns true, can be repeated and makes no driver call.
void LinkPort::close_without_open_makes_no_call()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(!port.is_open());
    QVERIFY(port.close());
    QVERIFY(port.close());
    QCOMPARE(calls_of(reader.device()), QStringList());
    QVERIFY(!port.get_flag());
}

void LinkPort::open_sets_up_and_derives_the_key_once()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    QVERIFY(port.is_open());
    // The first open runs the set-up and then derives the key from serial QW320001.
    QCOMPARE(calls_of(reader.device()), SET_UP + KEY_CALLS);
    QCOMPARE(key_hex(), KEY_QW320001);
    QCOMPARE(reader->open_handles(), 1);
    check_link_settings(reader.device(), 1000000, 2000);

    // Opening an open port starts over from a closed one; the key stays.
    reader->clear_log();
    // Reopening closes first and repeats only the set-up, keeping one handle.
    QVERIFY(port.open());
    QCOMPARE(calls_of(reader.device()), QStringList("FT_Close") + SET_UP);
    QCOMPARE(reader->open_handles(), 1);

    // A second port of the same process derives nothing either...
    USBPortWin other;
    QVERIFY(port.close());
    reader->clear_log();
    QVERIFY(other.open());
    QCOMPARE(calls_of(reader.device()), SET_UP);
    QVERIFY(other.close());

    // ...unless byte 0 of the key is 0.
    write_key[0] = 0;
    write_key[1] = 0x99;
    reader->clear_log();
    QVERIFY(other.open());
    QCOMPARE(calls_of(reader.device()), SET_UP + KEY_CALLS);
    QCOMPARE(key_hex(), KEY_QW320001);
    QVERIFY(other.close());

    QCOMPARE(reader->open_handles(), 0);
}

void LinkPort::open_purges_only_pending_bytes_data()
{
    QTest::addColumn<uint>("rx");
    QTest::addColumn<uint>("tx");
    QTest::newRow("nothing pending") << 0u << 0u;
    QTest::newRow("receive bytes") << 5u << 0u;
    QTest::newRow("transmit bytes") << 0u << 3u;
}

void LinkPort::open_purges_only_pending_bytes()
{
    QFETCH(uint, rx);
    QFETCH(uint, tx);
    EmulatedReader reader;
    reader->set_pending(rx, tx);
    USBPortWin port;
    QVERIFY(port.open());
    // FT_Purge comes after FT_GetStatus and before the key calls, and only when bytes are pending
    // in either direction.
    const QStringList expected = SET_UP + (rx || tx ? QStringList("FT_Purge") : QStringList()) + KEY_CALLS;
    QCOMPARE(calls_of(reader.device()), expected);
    port.close();
}

void LinkPort::failed_set_up_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("nth");
    QTest::addColumn<bool>("opened");    // open's result
    QTest::addColumn<int>("handles");    // handles left open by open
    QTest::addColumn<int>("last_call");  // index in SET_UP + KEY_CALLS of the last call made

    // Indices 0 to 6 are SET_UP and 7 and 8 the key calls. A failed FT_Open leaves no handle,
    // while a later set-up failure stops open there but keeps the handle, which is_open then
    // reports and close releases.
    QTest::newRow("FT_Open") << "FT_Open" << 1 << false << 0 << 0;
    QTest::newRow("FT_SetBaudRate") << "FT_SetBaudRate" << 1 << false << 1 << 1;
    QTest::newRow("FT_SetLatencyTimer") << "FT_SetLatencyTimer" << 1 << false << 1 << 2;
    QTest::newRow("first FT_SetDataCharacteristics") << "FT_SetDataCharacteristics" << 1 << false << 1 << 3;
    QTest::newRow("second FT_SetDataCharacteristics") << "FT_SetDataCharacteristics" << 2 << false << 1 << 4;
    QTest::newRow("FT_SetTimeouts") << "FT_SetTimeouts" << 1 << false << 1 << 5;
    // These failures do not stop open; all nine calls are still made.
    QTest::newRow("FT_GetStatus is ignored") << "FT_GetStatus" << 1 << true << 1 << 8;
    QTest::newRow("FT_CreateDeviceInfoList is ignored") << "FT_CreateDeviceInfoList" << 1 << true << 1 << 8;
}

void LinkPort::failed_set_up()
{
    QFETCH(QString, call);
    QFETCH(int, nth);
    QFETCH(bool, opened);
    QFETCH(int, handles);
    QFETCH(int, last_call);

    EmulatedReader reader;
    // nth picks which occurrence fails, which is needed to reach the second
    // FT_SetDataCharacteristics.
    reader->fail_call(call.toStdString(), nth);
    USBPortWin port;
    QCOMPARE(port.open(), opened);
    QCOMPARE(calls_of(reader.device()), (SET_UP + KEY_CALLS).mid(0, last_call + 1));
    QCOMPARE(reader->open_handles(), handles);
    QCOMPARE(port.is_open(), handles == 1);

    reader->clear_log();
    QVERIFY(port.close());
    QCOMPARE(calls_of(reader.device()), handles ? QStringList("FT_Close") : QStringList());
    QCOMPARE(reader->open_handles(), 0);
}

void LinkPort::key_sources_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("key");

    // The key is the crc32 of the serial's first four bytes, then of its next four, each least
    // significant byte first. 1c df 44 21 is the crc32 of four zero bytes, so a failed list read
    // yields it twice, and the four bytes missing from ZZ99 count as zeros. With two devices, the
    // first serial is used.
    QTest::newRow("first of two devices")
        << "QW320001" << QStringList{"ZZ999999"} << "" << KEY_QW320001;
    // The key is derived from the eight zero bytes it held.
    QTest::newRow("device list fails")
        << "QW320001" << QStringList() << "FT_GetDeviceInfoList" << QByteArray("1c df 44 21 1c df 44 21");
    // A serial number shorter than eight bytes is taken as it stands.
    QTest::newRow("short serial")
        << "ZZ99" << QStringList() << "" << QByteArray("0e 9e 5e b5 1c df 44 21");
}

void LinkPort::key_sources()
{
    QFETCH(QString, serial);
    QFETCH(QStringList, extra);
    QFETCH(QString, fault);
    QFETCH(QByteArray, key);

    emu::Config config;
    config.serial = serial.toStdString();
    EmulatedReader reader(config);
    std::vector<std::string> serials;
    for (const QString &s : extra)
        serials.push_back(s.toStdString());
    // Extra devices are listed after the configured one.
    reader->set_extra_devices(serials);
    if (!fault.isEmpty())
        reader->fail_call(fault.toStdString());

    USBPortWin port;
    QVERIFY(port.open());
    QCOMPARE(key_hex(), key);
    port.close();
    QCOMPARE(reader->open_handles(), 0);
}

void LinkPort::write_byte_and_send_packet_counts()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());

    // send_packet stamps the start byte and the CRC in place.
    Packet140 p;
    std::memset(p.bytes, 0, sizeof p.bytes);
    p.bytes[1] = CMD_BEGIN;
    // send_packet returns the 140 bytes written and stamps 0x55 and the CRC into the caller's
    // packet.
    QCOMPARE(port.send_packet(&p), 140);
    QCOMPARE(int(p.bytes[0]), 0x55);
    const uint16_t crc = crc16(p.bytes, 140);
    QCOMPARE(int(p.bytes[138]), crc >> 8);
    QCOMPARE(int(p.bytes[139]), crc & 0xFF);
    // A failed FT_Write makes send_packet return 0 and write_byte return false.
    reader->fail_call("FT_Write");
    QCOMPARE(port.send_packet(&p), 0);

    QVERIFY(port.write_byte(0x00));
    reader->fail_call("FT_Write");
    QVERIFY(!port.write_byte(0x00));

    port.close();
    // A closed port writes nothing.
    QCOMPARE(port.send_packet(&p), 0);
    QVERIFY(!port.write_byte(0x00));
}

void LinkPort::wait_ack_answers_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<int>("result");
    // 0xAA and 0x0F come back as they are. Any other byte, the start byte 0x55 included, comes
    // back as 0xF0.
    QTest::newRow("0xAA waiting") << 0xAA << 0 << 0xAA;
    QTest::newRow("0x0F after 1.5 s") << 0x0F << 1500 << 0x0F;
    QTest::newRow("0x12") << 0x12 << 10 << 0xF0;
    QTest::newRow("0x55") << 0x55 << 10 << 0xF0;
}

void LinkPort::wait_ack_answers()
{
    QFETCH(int, byte);
    QFETCH(int, delay_ms);
    QFETCH(int, result);

    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    const int64_t start = reader->now_ms();
    reader->receive_at(start + delay_ms, {uint8_t(byte), 0x01});
    QCOMPARE(port.wait_ack(), result);
    const int64_t waited = reader->now_ms() - start;
    // The wait ends within 5 ms of the byte's arrival.
    QVERIFY2(waited >= delay_ms && waited <= delay_ms + 5, QByteArray::number(qlonglong(waited)));
    // One byte was taken, the rest waits.
    unsigned char next = 0;
    QCOMPARE(port.read(&next, 1), 1);
    QCOMPARE(int(next), 0x01);
    port.close();
}

void LinkPort::wait_ack_gives_up_after_three_clock_seconds()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    // Just before a whole second: the window ends after a little over 2 s.
    reader->set_now_ms(10999);
    reader->clear_log();
    // FTX_Seconds counts whole seconds of the reader clock, and wait_ack gives up once it has
    // moved on by 3. From 10999 ms that happens at 13000 ms, 2001 ms later.
    const long t0 = FTX_Seconds();
    QCOMPARE(port.wait_ack(), -1);
    QCOMPARE(FTX_Seconds(), t0 + 3);
    const int64_t waited = reader->now_ms() - 10999;
    QVERIFY2(waited > 2000 && waited <= 2010, QByteArray::number(qlonglong(waited)));
    // No FT_Read is issued while nothing arrives.
    QVERIFY(!calls_of(reader.device()).contains("FT_Read"));

    // A byte that comes after the window stays for the next reader.
    reader->set_now_ms(20000);
    // From 20000 ms the window closes at 23000 ms, the moment the byte arrives. So the first call
    // returns -1 without taking it, and the second returns it at once.
    reader->receive_at(20000 + 3000, {0xAA});
    QCOMPARE(port.wait_ack(), -1);
    QCOMPARE(port.wait_ack(), 0xAA);
    port.close();
}

void LinkPort::receive_packet_status_byte_returns_at_once_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("result");
    QTest::newRow("0x0F") << 0x0F << 0x0F;
    QTest::newRow("0xAA") << 0xAA << 0xAA;
    QTest::newRow("0x12") << 0x12 << 0xF0;
}

void LinkPort::receive_packet_status_byte_returns_at_once()
{
    QFETCH(int, byte);
    QFETCH(int, result);

    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    const int64_t start = reader->now_ms();
    reader->receive_at(start + 100, {uint8_t(byte)});
    // More bytes follow later; they are not waited for.
    reader->receive_at(start + 1500, std::vector<uint8_t>(139, 0x33));
    unsigned char packet[140] = {0};
    // A first byte other than 0x55 ends receive_packet at once: it is stored in packet[0] and
    // mapped as wait_ack maps it.
    QCOMPARE(port.receive_packet(packet), result);
    QCOMPARE(int(packet[0]), byte);
    QVERIFY2(reader->now_ms() - start <= 105, QByteArray::number(qlonglong(reader->now_ms() - start)));
    port.close();
}

void LinkPort::receive_packet_stopping_short()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    const int64_t start = reader->now_ms();
    reader->receive_at(start + 10, {0x55});
    reader->receive_at(start + 20, std::vector<uint8_t>(100, 0x44));
    unsigned char packet[140] = {0};
    // After the start byte only 100 bytes come, so the call returns -1. The received bytes stay in
    // packet[1] to packet[100].
    QCOMPARE(port.receive_packet(packet), -1);
    // The window after the last piece is between 2 and 3 seconds.
    const int64_t after_last = reader->now_ms() - (start + 20);
    QVERIFY2(after_last >= 2000 && after_last <= 3005, QByteArray::number(qlonglong(after_last)));
    QCOMPARE(int(packet[100]), 0x44);
    QCOMPARE(int(packet[101]), 0);
    port.close();
}

void LinkPort::receive_packet_in_slow_pieces()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    std::vector<uint8_t> sent(140);
    for (int i = 0; i < 140; ++i)
        sent[i] = uint8_t(i * 7 + 3);
    sent[0] = 0x55;
    // Seven pieces 1.9 s apart: over 11 s in all.
    const int64_t start = reader->now_ms();
    // Piece k carries bytes 20k to 20k+19 at 1900k ms, so the last arrives at 11400 ms. Each gap
    // is shorter than the shortest window, which starts again with every piece.
    for (int piece = 0; piece < 7; ++piece) {
        const int from = piece * 20;
        const int to = std::min(140, from + 20);
        reader->receive_at(start + 1900 * piece, std::vector<uint8_t>(sent.begin() + from, sent.begin() + to));
    }
    unsigned char packet[140] = {0};
    QCOMPARE(port.receive_packet(packet), 0x55);
    QCOMPARE(bytes_of(packet, 140).toHex(), bytes_of(sent.data(), 140).toHex());
    QVERIFY(reader->now_ms() - start >= 1900 * 6);
    // The call returns within 5 ms of the last piece.
    QVERIFY(reader->now_ms() - start <= 1900 * 6 + 5);
    port.close();
}

// Builds a main that runs every private slot without creating a GUI application.
QTEST_GUILESS_MAIN(LinkPort)
#include "test_link_port.moc"
