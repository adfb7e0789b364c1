// The 72-byte link: the port's set-up and its packet functions, over the
// emulated reader.
#include <cstring>

#include <QtTest>

#include "data_support.h"
#include "ftd2xx.h"
#include "packet72.h"
#include "test_support.h"
#include "usb_port.h"

namespace {

// Turns a hex text such as "550100050123" into the raw bytes that the packet checks compare
// against.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Each private slot runs as one test, and a slot ending in _data fills the table rows that QFETCH
// reads in the slot of the same name without the suffix.
class Link72Test : public QObject
{
    Q_OBJECT

private slots:
    void open_sets_up_the_link();
    void open_failures_data();
    void open_failures();
    void data_packet_bytes();
    void flash_start_bytes_data();
    void flash_start_bytes();
    void send_seals_whatever_the_crc_held();
    void short_write_fails_send();
    void replies_data();
    void replies();
};

void Link72Test::open_sets_up_the_link()
{
    EmulatedReader reader("firmware=0119");
    // Bytes are left waiting before open, so the exact call list below shows that open does not
    // read or discard them.
    reader->set_pending(5, 5);
    USBPortWin port;
    QVERIFY(port.open());
    QVERIFY(port.is_open());
    // No status, purge or device-list call: bytes waiting stay waiting.
    const std::vector<std::string> want = {"FT_Open", "FT_SetBaudRate", "FT_SetLatencyTimer",
                                           "FT_SetDataCharacteristics",
                                           "FT_SetDataCharacteristics", "FT_SetTimeouts"};
    QCOMPARE(reader->calls(), want);
    // The emulated device must end up at 500000 baud and 3000, the values check_link_settings is
    // given.
    check_link_settings(reader.device(), 500000, 3000);
    QVERIFY(port.close());
    QCOMPARE(reader->open_handles(), 0);
    // Closing an already closed port still reports success.
    QVERIFY(port.close());
}

// nth picks which occurrence of the call fails, so FT_SetDataCharacteristics, which open makes
// twice, gets a row for each occurrence.
void Link72Test::open_failures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("nth");
    QTest::newRow("FT_Open") << "FT_Open" << 1;
    QTest::newRow("FT_SetBaudRate") << "FT_SetBaudRate" << 1;
    QTest::newRow("FT_SetLatencyTimer") << "FT_SetLatencyTimer" << 1;
    QTest::newRow("first FT_SetDataCharacteristics") << "FT_SetDataCharacteristics" << 1;
    QTest::newRow("second FT_SetDataCharacteristics") << "FT_SetDataCharacteristics" << 2;
    QTest::newRow("FT_SetTimeouts") << "FT_SetTimeouts" << 1;
}

void Link72Test::open_failures()
{
    QFETCH(QString, call);
    QFETCH(int, nth);
    EmulatedReader reader("firmware=0119");
    reader->fail_call(call.toStdString(), nth);
    USBPortWin port;
    QVERIFY(!port.open());
    // The handle FT_Open gave stays until close.
    QCOMPARE(reader->open_handles(), call == "FT_Open" ? 0 : 1);
    // A handle from FT_Open leaves the port open even though open() returned false, and the
    // close() below is what releases it.
    QCOMPARE(port.is_open(), call != "FT_Open");
    port.close();
    QCOMPARE(reader->open_handles(), 0);
}

void Link72Test::data_packet_bytes()
{
    unsigned char data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = (unsigned char)(0xC0 + i);
    Packet72 p;
    // The 0xEE fill means every byte compared below must have been written by the builder.
    std::memset(p.bytes, 0xEE, sizeof p.bytes);
    packet72_build_data(&p, data, CMD72_FLASH_DATA, 5, 0x0123);
    // Header trace: 0x55, command 0x01, 0x00, the 5, then 0x0123 high byte first; the 64 data
    // bytes follow at 6 to 69.
    QCOMPARE(bytes_of(p.bytes, 6), hex("550100050123"));
    QCOMPARE(bytes_of(p.bytes + 6, 64), bytes_of(data, 64));
    // The CRC covers bytes 0 to 69 and is stored high byte first in 70 and 71; packet72_crc16 must
    // agree with the bitwise reference.
    const uint16_t crc = xmodem_bitwise(p.bytes, 70);
    QCOMPARE(int(p.bytes[70]), crc >> 8);
    QCOMPARE(int(p.bytes[71]), crc & 0xFF);
    QCOMPARE(packet72_crc16(&p), crc);

    // Rebuilding the same packet with the largest values checks that the whole header is
    // overwritten: 255 gives FF and 0xFFFF gives FF FF.
    packet72_build_data(&p, data, CMD72_FLASH_LAST, 255, 0xFFFF);
    QCOMPARE(bytes_of(p.bytes, 6), hex("550200FFFFFF"));
}

// Byte trace: after 55 00 the value goes low byte first into bytes 2 to 5, and blocks minus one
// goes high byte first into 6 and 7. For example, 0x0201 with 256 blocks gives 01 02 00 00 then 00
// FF.
void Link72Test::flash_start_bytes_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QByteArray>("first_bytes");
    QTest::newRow("0x0201, 256 blocks") << 0x0201u << 256 << hex("55000102000000FF");
    QTest::newRow("one block") << 0x03FF02u << 1 << hex("550002FF03000000");
    QTest::newRow("all four value bytes") << 0x44332211u << 1024 << hex("55001122334403FF");
}

void Link72Test::flash_start_bytes()
{
    QFETCH(uint, value);
    QFETCH(int, blocks);
    QFETCH(QByteArray, first_bytes);
    EmulatedReader reader("firmware=0119");
    USBPortWin port;
    QVERIFY(port.open());
    QVERIFY(packet72_send_flash_start(&port, value, blocks));
    port.close();
    // The device takes only packets whose CRC is right.
    const auto commands = reader->commands();
    // A single recorded command means the device accepted the packet, and so its CRC was right.
    QCOMPARE(int(commands.size()), 1);
    QCOMPARE(commands[0].length, 72);
    QCOMPARE(bytes_of(commands[0].bytes, 8), first_bytes);
    // Bytes 8 to 69 carry nothing and must be zero.
    QCOMPARE(bytes_of(commands[0].bytes + 8, 62), QByteArray(62, 0));
}

void Link72Test::send_seals_whatever_the_crc_held()
{
    EmulatedReader reader("firmware=0119");
    USBPortWin port;
    QVERIFY(port.open());
    Packet72 p = packet72_command(CMD72_SESSION);
    // The session command header is 55 09 01 00.
    QCOMPARE(bytes_of(p.bytes, 4), hex("55090100"));
    // The CRC bytes are spoiled on purpose: packet72_send has to compute and write them itself.
    p.bytes[70] = 0x12;
    p.bytes[71] = 0x34;
    QVERIFY(packet72_send(&port, &p));
    QCOMPARE(port.wait_ack(), 0xAA);
    // Sent again unchanged: the device takes it again.
    QVERIFY(packet72_send(&port, &p));
    QCOMPARE(port.wait_ack(), 0xAA);
    port.close();
    const auto commands = reader->commands();
    QCOMPARE(int(commands.size()), 2);
    // The second command matches p byte for byte, so the first send wrote the correct CRC back
    // into p over 12 34.
    QCOMPARE(bytes_of(commands[1].bytes, 72), bytes_of(p.bytes, 72));
}

void Link72Test::short_write_fails_send()
{
    EmulatedReader reader("firmware=0119");
    USBPortWin port;
    QVERIFY(port.open());
    // The reader cuts the next write to 71 of its 72 bytes, and later to none. Either cut must
    // make the send report failure.
    reader->short_write(1, 71);
    Packet72 p = packet72_command(CMD72_SESSION);
    QVERIFY(!packet72_send(&port, &p));
    reader->short_write(1, 0);
    QVERIFY(!packet72_send_flash_start(&port, 0x02, 1));
    port.close();
}

// received is what receive_packet72 returns: the status byte for a one-byte reply, any byte other
// than 0xAA or 0x0F reported as 0xF0, the leading 0x55 for a whole packet, or -1 when the packet
// falls short or nothing comes. is_packet is what packet72_receive should return.
void Link72Test::replies_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("received");
    QTest::addColumn<bool>("is_packet");
    QTest::newRow("status byte 0xAA") << int(CMD72_SESSION) << "" << 0xAA << false;
    QTest::newRow("status byte 0x0F") << int(CMD72_SESSION) << "refuse" << 0x0F << false;
    QTest::newRow("other byte reads as 0xF0") << int(CMD72_SESSION) << "stray" << 0xF0 << false;
    QTest::newRow("whole packet") << int(CMD72_IDENTIFY) << "" << 0x55 << true;
    QTest::newRow("packet that stops short") << int(CMD72_IDENTIFY) << "short" << -1 << false;
    QTest::newRow("silence") << int(CMD72_IDENTIFY) << "silence" << -1 << false;
}

void Link72Test::replies()
{
    QFETCH(int, command);
    QFETCH(QString, fault);
    QFETCH(int, received);
    QFETCH(bool, is_packet);
    EmulatedReader reader("firmware=0119");
    USBPortWin port;
    QVERIFY(port.open());
    if (fault == "refuse")
        reader->answer72(0x0F, 1);
    else if (fault == "stray")
        reader->stray_byte(0x3C);
    else if (fault == "short")
        reader->short_reply(1, 1);
    else if (fault == "silence")
        reader->silence_from_command(1);
    Packet72 p = packet72_command((unsigned char)command);
    QVERIFY(packet72_send(&port, &p));
    // Time is measured on the reader's own clock, so the receive window can be checked without
    // waiting in real time.
    const int64_t t0 = reader->now_ms();
    Packet72 reply;
    // Zeroing the reply first means the byte checked below can only have come from the device.
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    QCOMPARE(port.receive_packet72(reply.bytes), received);
    if (received == -1) {
        // The window ends within 3 to 4 seconds of the link's clock.
        const int64_t waited = reader->now_ms() - t0;
        QVERIFY2(waited >= 3000 && waited < 4100, qPrintable(QString::number(waited)));
    }
    if (is_packet)
        QCOMPARE(int(reply.bytes[1]), command);

    // packet72_receive agrees, on a second exchange of the same kind.
    if (fault == "refuse")
        reader->answer72(0x0F, 1);
    else if (fault == "stray")
        reader->stray_byte(0x3C);
    else if (fault == "short")
        reader->short_reply(2, 1);
    QVERIFY(packet72_send(&port, &p));
    QCOMPARE(packet72_receive(&port, &reply), is_packet);
    port.close();
}

// QTEST_MAIN creates the application and runs every slot; the moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(Link72Test)
#include "test_q119_link.moc"
