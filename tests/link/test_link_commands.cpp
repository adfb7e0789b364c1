// The 140-byte command layer over the real port and the emulated reader:
// checksums, the bytes of each command packet, the bounded reply waits and
// the device information query.
#include <cstring>
#include <vector>

#include <QtTest>

#include "cmd_write_flash.h"
#include "commands.h"
#include "data_support.h"
#include "test_support.h"
#include "usb_port.h"

namespace {

// Exercises the 140-byte command layer by driving USBPortWin against an EmulatedReader, then
// inspecting what the reader logged and how far its virtual clock moved. Each packet test opens
// the port, clears the log, issues one command and rebuilds the expected packet: start byte 0x55,
// nine header bytes, the payload from byte 10, zero fill, and a CRC16 of bytes 0 to 137 stored
// high byte first in bytes 138 and 139. Wait tests schedule reply bytes with receive_at and
// measure elapsed time with now_ms on the reader's clock. Each _data function supplies rows to the
// slot of the same name without the suffix.
enum Which { ReadRom, ReadBytes, SetRegister, WriteBytes, WriteBytesOver, Begin, EraseFlash };

} // namespace

// Registers Which with Qt's meta-type system so that QTest::addColumn<Which> and QFETCH can carry
// it in data rows.
Q_DECLARE_METATYPE(Which)

class LinkCommands : public QObject
{
    Q_OBJECT

private slots:
    void crc_check_values();
    void crc16_ignores_its_last_two_bytes();
    void packet_bytes_data();
    void packet_bytes();
    void flash_block_scramble_data();
    void flash_block_scramble();
    void write_reply_wait_data();
    void write_reply_wait();
    void read_returns_short_after_timeout();
    void device_info_data();
    void device_info();
};

// Both CRCs are checked against the usual check values over the ASCII digits 1 to 9. crc16 is
// given 11 bytes so that the two 0xEE fillers fall in its ignored tail. crc32 takes its length
// first and the data second.
void LinkCommands::crc_check_values()
{
    // crc16 covers all but the last two bytes it is given.
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xEE, 0xEE};
    QCOMPARE(crc16(check, 11), uint16_t(0x31C3));
    // A length of 2 leaves nothing to cover, so the initial value 0 comes back, and a length of 0
    // gives 0 as well.
    QCOMPARE(crc16(check, 2), uint16_t(0));
    QCOMPARE(crc16(check, 0), uint16_t(0));

    QCOMPARE(crc32(9, check), uint32_t(0xCBF43926));
    QCOMPARE(crc32(0, check), uint32_t(0));
    const unsigned char zeros[4] = {0, 0, 0, 0};
    // 0x2144DF1C, stored least significant byte first, is the 1c df 44 21 that the port tests
    // expect in keys built from zero bytes.
    QCOMPARE(crc32(4, zeros), uint32_t(0x2144DF1C));
}

void LinkCommands::crc16_ignores_its_last_two_bytes()
{
    // A varied fill, so a CRC that took in bytes 138 and 139 would come out different.
    Packet140 p;
    for (int i = 0; i < Packet140::SIZE; ++i)
        p.bytes[i] = (unsigned char)(i * 37 + 11);
    // xmodem_bitwise over exactly 138 bytes is the reference that crc16 over the full 140 must
    // match.
    const uint16_t expected = xmodem_bitwise(p.bytes, 138);
    QCOMPARE(crc16(p.bytes, 140), expected);
    // Rewriting only the two CRC slots must leave the result unchanged. This is what lets a
    // stamped packet's CRC be recomputed and compared with the stored one, as the port test does.
    p.bytes[138] = 0x00;
    p.bytes[139] = 0xFF;
    QCOMPARE(crc16(p.bytes, 140), expected);
}

void LinkCommands::packet_bytes_data()
{
    QTest::addColumn<Which>("which");
    QTest::addColumn<QByteArray>("head");     // bytes 1 to 9
    QTest::addColumn<QByteArray>("payload");  // bytes 10 onward that are not 0

    // After the command code in byte 1, bytes 2 to 4 hold the address least significant first and
    // bytes 5 to 8 hold the length. So 0x20000 reads 00 00 02 and 64 KiB reads 00 00 01 00.
    QTest::newRow("read_rom 64 KiB at 0x20000")
        << ReadRom << QByteArray::fromHex("810000020000000100") << QByteArray();
    QTest::newRow("read_bytes 32 KiB at 0x10000")
        << ReadBytes << QByteArray::fromHex("820000010000800000") << QByteArray();
    QTest::newRow("set_register 2 to 0xF4")
        << SetRegister << QByteArray::fromHex("8402000C0000000000") << QByteArray::fromHex("F4");
    // 0x20AAA appears as AA 0A 02 and the length 1 as 01 00 00 00, with the single data byte at
    // byte 10.
    QTest::newRow("write_bytes 0xAA at 0x20AAA")
        << WriteBytes << QByteArray::fromHex("83AA0A020001000000") << QByteArray::fromHex("AA");
    QByteArray first128;
    for (int i = 0; i < 128; ++i)
        first128.append(char(i + 1));
    // Only one packet is logged for a 200-byte write. Its length field reads 0x80, and bytes 10 to
    // 137 carry data bytes 1 to 128.
    QTest::newRow("write_bytes of 200 sends 128")
        << WriteBytesOver << QByteArray::fromHex("830000010080000000") << first128;
    QTest::newRow("begin") << Begin << QByteArray::fromHex("800000000000000000") << QByteArray();
    QTest::newRow("erase_flash") << EraseFlash << QByteArray::fromHex("870000000000000000") << QByteArray();
}

void LinkCommands::packet_bytes()
{
    QFETCH(Which, which);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, payload);

    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());
    // Drops what open logged, so that the command under test is the only entry in commands().
    reader->clear_log();

    // The data is counted from 1 so that no payload byte is 0, which lets the payload column list
    // exactly the non-zero bytes.
    std::vector<unsigned char> buf(0x10000);
    std::vector<unsigned char> data(200);
    for (int i = 0; i < 200; ++i)
        data[i] = (unsigned char)(i + 1);
    const unsigned char aa = 0xAA;
    switch (which) {
    case ReadRom:
        // The read returns the byte count received, here the whole request.
        QCOMPARE(cmd_read_rom(&port, ROM_WINDOW, buf.data(), 0x10000), 0x10000);
        break;
    case ReadBytes:
        QCOMPARE(cmd_read_bytes(&port, SAVE_WINDOW, buf.data(), 0x8000), 0x8000);
        break;
    case SetRegister:
        cmd_set_register(&port, REG_ROM_BANK, 0xF4);
        break;
    case WriteBytes:
        cmd_write_bytes(&port, 0x20AAA, &aa, 1);
        break;
    case WriteBytesOver:
        cmd_write_bytes(&port, SAVE_WINDOW, data.data(), 200);
        break;
    case Begin:
        cmd_begin(&port);
        break;
    case EraseFlash:
        cmd_erase_flash(&port);
        break;
    }

    const auto commands = reader->commands();
    QCOMPARE(int(commands.size()), 1);
    const uint8_t *sent = commands[0].bytes;
    // Zero fill covers every byte that the head and payload do not set.
    QByteArray expected(140, '\0');
    expected[0] = char(0x55);
    expected.replace(1, 9, head);
    expected.replace(10, payload.size(), payload);
    // The CRC covers the start byte too and is stored high byte first.
    const uint16_t crc = xmodem_bitwise(reinterpret_cast<const unsigned char *>(expected.constData()), 138);
    expected[138] = char(crc >> 8);
    expected[139] = char(crc & 0xFF);
    QCOMPARE(bytes_of(sent, 140).toHex(' '), expected.toHex(' '));
    port.close();
}

void LinkCommands::flash_block_scramble_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("first");     // block byte 0
    QTest::addColumn<int>("changed");   // the block byte that is xored
    QTest::addColumn<int>("key_byte");  // with this byte of write_key

    // In every row, key_byte is byte 0 taken mod 8, and the changed byte is the one after it. For
    // example, 0xFD (253 mod 8 = 5) scrambles byte 6 with write_key[5], and 0x08 wraps to byte 1
    // with write_key[0].
    QTest::newRow("0x88, byte 0 = 0x07") << 0x88 << 0x07 << 8 << 7;
    QTest::newRow("0x88, byte 0 = 0x08") << 0x88 << 0x08 << 1 << 0;
    QTest::newRow("0x8A, byte 0 = 0x07") << 0x8A << 0x07 << 8 << 7;
    QTest::newRow("0x8A, byte 0 = 0xFD") << 0x8A << 0xFD << 6 << 5;
}

void LinkCommands::flash_block_scramble()
{
    QFETCH(int, command);
    QFETCH(int, first);
    QFETCH(int, changed);
    QFETCH(int, key_byte);

    EmulatedReader reader("cart=hollisk64");
    USBPortWin port;
    QVERIFY(port.open());
    reader->clear_log();

    unsigned char original[128];
    for (int i = 0; i < 128; ++i)
        original[i] = (unsigned char)(0x40 + i);
    original[0] = (unsigned char)first;
    unsigned char block[128];
    std::memcpy(block, original, sizeof block);

    // A result of 1 means the reader accepted the block.
    const int result = command == 0x88 ? cmd_write_flash(&port, FLASH_WINDOW + 0x80, block, 128)
                                       : cmd_write_flash_alt(&port, FLASH_WINDOW + 0x80, block, 128);
    QCOMPARE(result, 1);

    // The xor is applied to the caller's block in place, so block is compared with a scrambled
    // copy. The inequality check keeps a zero key byte from hiding the scramble.
    unsigned char scrambled[128];
    std::memcpy(scrambled, original, sizeof scrambled);
    scrambled[changed] ^= write_key[key_byte];
    QVERIFY(scrambled[changed] != original[changed]);
    QCOMPARE(bytes_of(block, 128).toHex(), bytes_of(scrambled, 128).toHex());

    const auto commands = reader->commands();
    QCOMPARE(int(commands.size()), 1);
    // FLASH_WINDOW + 0x80 reads 80 00 03 and the length 80 00 00 00. Only the command code differs
    // between the two writes.
    QCOMPARE(bytes_of(commands[0].bytes + 1, 9).toHex(),
             QByteArray::fromHex(command == 0x88 ? "888000030080000000" : "8A8000030080000000").toHex());
    // What goes on the wire is the scrambled block.
    QCOMPARE(bytes_of(commands[0].bytes + 10, 128).toHex(), bytes_of(scrambled, 128).toHex());
    port.close();
}

void LinkCommands::write_reply_wait_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("late_ms");  // the reply byte comes this late; -1: never
    QTest::addColumn<int>("result");

    // Each write command gets a row where no reply ever comes and a row where the reply comes
    // after 3 s.
    for (int command : {0x83, 0x88, 0x8A}) {
        const QByteArray name = QByteArray::number(command, 16);
        QTest::newRow((name + " silent").constData()) << command << -1 << 0;
        QTest::newRow((name + " reply after 3 s").constData()) << command << 3000 << 1;
    }
}

void LinkCommands::write_reply_wait()
{
    QFETCH(int, command);
    QFETCH(int, late_ms);
    QFETCH(int, result);

    EmulatedReader reader("cart=hollisk64");
    USBPortWin port;
    QVERIFY(port.open());
    // No reply is given to the write except the one scheduled here.
    reader->silence_from_command(1);
    const int64_t start = reader->now_ms();
    if (late_ms >= 0)
        reader->receive_at(start + late_ms, {0x01});

    unsigned char block[128] = {0};
    int got = -1;
    if (command == 0x83)
        got = cmd_write_bytes(&port, SAVE_WINDOW, block, 128);
    else if (command == 0x88)
        got = cmd_write_flash(&port, FLASH_WINDOW, block, 128);
    else
        got = cmd_write_flash_alt(&port, FLASH_WINDOW, block, 128);
    QCOMPARE(got, result);

    const int64_t waited = reader->now_ms() - start;
    if (late_ms < 0) {
        // WRITE_REPLY_TRIES empty reads of at most the 2000 ms time-out each.
        QVERIFY2(waited >= 2000 * WRITE_REPLY_TRIES - 10 && waited <= 2000 * WRITE_REPLY_TRIES + 10,
                 QByteArray::number(qlonglong(waited)));
    } else {
        // A reply at 3000 ms falls inside the second 2000 ms read, so the wait ends between 3000
        // and 4000 ms with result 1.
        QVERIFY2(waited >= late_ms && waited <= 4000, QByteArray::number(qlonglong(waited)));
    }
    port.close();
    // Every outcome, the silent one included, releases the handle on close.
    QCOMPARE(reader->open_handles(), 0);
}

void LinkCommands::read_returns_short_after_timeout()
{
    EmulatedReader reader;
    USBPortWin port;
    QVERIFY(port.open());

    // A ROM window whose reply lacks its last 1000 bytes.
    reader->short_reply(1, 1000);
    std::vector<unsigned char> buf(0x10000);
    int64_t start = reader->now_ms();
    // The short reply yields the byte count received after one 2000 ms read time-out, not a
    // failure.
    QCOMPARE(cmd_read_rom(&port, ROM_WINDOW, buf.data(), 0x10000), 0x10000 - 1000);
    int64_t waited = reader->now_ms() - start;
    QVERIFY2(waited >= 2000 && waited < 2100, QByteArray::number(qlonglong(waited)));
    const std::vector<uint8_t> bank = reader->rom_bank(0);
    // The bytes that did arrive are the start of bank 0.
    QVERIFY(std::equal(buf.begin(), buf.begin() + (0x10000 - 1000), bank.begin()));

    // Bytes nobody asked for, arriving in part within the time-out.
    start = reader->now_ms();
    // The 0x5A burst at 500 ms lands inside the 2000 ms time-out and the 0x5B burst at 2500 ms
    // does not. So read returns the 300 bytes it holds instead of the 0x10000 asked for, and
    // buf[299] shows none of the later burst.
    reader->receive_at(start + 500, std::vector<uint8_t>(300, 0x5A));
    reader->receive_at(start + 2500, std::vector<uint8_t>(300, 0x5B));
    QCOMPARE(port.read(buf.data(), 0x10000), 300);
    QCOMPARE(buf[299], (unsigned char)0x5A);
    port.close();
}

void LinkCommands::device_info_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("digits");

    // The reader set up with firmware=3215 reports the four digits 03 02 01 05. Failures return 0
    // for a short reply, -5 for a failed write and -8 for an unplugged device or time-outs that
    // could not be set.
    QTest::newRow("answers") << "" << 1 << QByteArray::fromHex("03020105");
    QTest::newRow("139-byte reply") << "short" << 0 << QByteArray();
    QTest::newRow("write fails") << "FT_Write" << -5 << QByteArray();
    QTest::newRow("unplugged") << "unplug" << -8 << QByteArray();
    QTest::newRow("time-outs not set") << "FT_SetTimeouts" << -8 << QByteArray();
}

void LinkCommands::device_info()
{
    QFETCH(QString, fault);
    QFETCH(int, result);
    QFETCH(QByteArray, digits);

    // The port is never opened here, so get_device_info opens it itself, and each fault hits that
    // path.
    EmulatedReader reader("firmware=3215");
    if (fault == "short")
        reader->short_reply(1, 1);
    else if (fault == "unplug")
        reader->unplug();
    else if (!fault.isEmpty())
        reader->fail_call(fault.toStdString());

    USBPortWin port;
    DeviceInfo info;
    // The 0xEE fill shows which bytes of info were written.
    std::memset(&info, 0xEE, sizeof info);
    const int64_t start = reader->now_ms();
    QCOMPARE(get_device_info(&port, &info), result);
    // Every path, failures included, ends within one 2000 ms time-out plus slack.
    QVERIFY(reader->now_ms() - start <= 2100);

    if (result == 1) {
        QCOMPARE(bytes_of(info.firmware_digits, 4).toHex(), digits.toHex());
        const auto commands = reader->commands();
        QCOMPARE(int(commands.size()), 1);
        // The query packet is the start byte 0x55, command 0x04 and eight zero bytes.
        QCOMPARE(bytes_of(commands[0].bytes, 10).toHex(), QByteArray::fromHex("55040000000000000000").toHex());
    }
    // Every path but a failed set-up leaves the port closed; the caller's
    // close releases what a failed set-up kept.
    if (fault != "FT_SetTimeouts")
        QCOMPARE(reader->open_handles(), 0);
    port.close();
    QCOMPARE(reader->open_handles(), 0);
}

// Builds a main that runs every private slot without creating a GUI application.
QTEST_GUILESS_MAIN(LinkCommands)
#include "test_link_commands.moc"
