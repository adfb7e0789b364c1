// The emulated reader through the real FT_* calls, with hand-built packets.
#include <cstring>
#include <memory>

#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtTest>

#include "data_support.h"
#include "emulator.h"
#include "ftd2xx.h"
#include "test_support.h"

namespace {

// Bitwise CRC-32 in reflected form: start at all ones, shift right with polynomial 0xEDB88320 once
// per bit, invert at the end; test_checksums pins it to the standard check value.
uint32_t crc32(const uint8_t *p, int n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// The block-write key as the host derives it from a serial number.
void key_of(const std::string &serial, uint8_t k[8])
{
    // Takes at most the first 8 serial bytes, zero-padding a shorter serial, then replaces each
    // 4-byte half with the CRC-32 of that half, stored low byte first.
    std::memset(k, 0, 8);
    std::memcpy(k, serial.data(), std::min<size_t>(8, serial.size()));
    for (int h = 0; h < 2; ++h) {
        uint32_t c = crc32(k + 4 * h, 4);
        for (int i = 0; i < 4; ++i)
            k[4 * h + i] = uint8_t(c >> (8 * i));
    }
}

// One 140-byte frame: start byte 0x55, command, 24-bit address at bytes 2 to 4 and 24-bit length
// at 6 to 8, both low byte first, up to 128 payload bytes from byte 10, and an XMODEM CRC over
// bytes 0 to 137 stored high byte first.
struct Packet {
    uint8_t b[140] = {};
    Packet(uint8_t cmd, uint32_t addr, uint32_t len, const std::vector<uint8_t> &payload = {})
    {
        b[0] = 0x55;
        b[1] = cmd;
        b[2] = uint8_t(addr);
        b[3] = uint8_t(addr >> 8);
        b[4] = uint8_t(addr >> 16);
        b[6] = uint8_t(len);
        b[7] = uint8_t(len >> 8);
        b[8] = uint8_t(len >> 16);
        // Payload past 128 bytes is cut off; a shorter payload leaves the rest zero.
        std::copy(payload.begin(), payload.begin() + std::min<size_t>(payload.size(), 128), b + 10);
        stamp();
    }
    // Recomputes the CRC; any later edit of b needs another stamp or the frame fails its check,
    // which framing uses on purpose.
    void stamp()
    {
        uint16_t c = xmodem_bitwise(b, 138);
        b[138] = uint8_t(c >> 8);
        b[139] = uint8_t(c);
    }
};

// An installed device and an open handle on it.
struct Bench {
    emu::Device dev;
    FT_HANDLE h = nullptr;
    // Installs the device, then opens index 0 with a 2000 ms read time-out; erase_timing shows a
    // timed-out read moving now_ms on by that 2000.
    explicit Bench(const emu::Config &c = emu::Config()) : dev(c)
    {
        emu::install(&dev);
        if (FT_Open(0, &h) == FT_OK)
            FT_SetTimeouts(h, 2000, 0);
    }
    explicit Bench(const char *text) : Bench(emulator_config(text)) {}
    // Closes only a handle still held; tests that close h themselves set it to nullptr so it isn't
    // closed twice.
    ~Bench()
    {
        if (h)
            FT_Close(h);
        emu::uninstall();
    }
    // Sends the whole frame in one write and ignores the written count.
    void send(const Packet &p)
    {
        DWORD n = 0;
        FT_Write(h, const_cast<uint8_t *>(p.b), 140, &n);
    }
    // Shrinks the result to what arrived, so a timed-out or short reply shows as a smaller vector.
    std::vector<uint8_t> read(DWORD n)
    {
        std::vector<uint8_t> v(n);
        DWORD got = 0;
        FT_Read(h, v.data(), n, &got);
        v.resize(got);
        return v;
    }
    std::vector<uint8_t> ask(const Packet &p, DWORD n)
    {
        send(p);
        return read(n);
    }
    // Command 0x84 addressed at 0xC0000 plus the register number, with the value as the only
    // payload byte; the one-byte answer is read and dropped.
    void set_register(int r, uint8_t v) { ask(Packet(0x84, 0xC0000 + r, 0, {v}), 1); }
    void write_bytes(uint32_t addr, std::vector<uint8_t> data)
    {
        // Command 0x83 carries the data; the current test fails if the one-byte answer doesn't
        // come.
        QCOMPARE(ask(Packet(0x83, addr, uint32_t(data.size()), data), 1).size(), size_t(1));
    }
    // Command 0x82 returns n raw bytes from the bus address, with no frame around them.
    std::vector<uint8_t> read_bus(uint32_t addr, uint32_t n) { return ask(Packet(0x82, addr, n), n); }
    // The three-write unlock and identify sequence, sent through the bank window at 0x20000.
    void enter_id()
    {
        write_bytes(0x20AAA, {0xAA});
        write_bytes(0x20554, {0x55});
        write_bytes(0x20AAA, {0x90});
    }
    DWORD queued()
    {
        DWORD n = 0;
        FT_GetQueueStatus(h, &n);
        return n;
    }
};

std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t at, size_t n)
{
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

} // namespace

class TestEmulatorDevice : public QObject
{
    Q_OBJECT

private slots:
    void test_checksums()
    {
        const uint8_t check[] = "123456789";
        // Standard check values for 123456789: 0x31C3 for XMODEM and 0xCBF43926 for CRC-32.
        QCOMPARE(xmodem_bitwise(check, 9), uint16_t(0x31C3));
        QCOMPARE(crc32(check, 9), 0xCBF43926u);
    }

    void framing()
    {
        Bench b("firmware=0320");
        // Bad start byte, then bad CRC: neither counted nor answered.
        Packet bad_start(0x80, 0, 0);
        // Only the start byte is wrong: stamp runs again so the CRC still matches.
        bad_start.b[0] = 0x54;
        bad_start.stamp();
        b.send(bad_start);
        Packet bad_crc(0x80, 0, 0);
        // A valid start byte but a CRC that fails its check.
        bad_crc.b[139] ^= 1;
        b.send(bad_crc);
        QCOMPARE(b.queued(), DWORD(0));
        QCOMPARE(b.dev.command_count(), 0);

        // A packet split over two writes, and one followed by the next one's
        // first bytes in the same write.
        Packet info(0x04, 0, 0);
        Packet begin(0x80, 0, 0);
        DWORD n;
        // A partial frame is buffered; nothing is counted until all 140 bytes are in.
        FT_Write(b.h, info.b, 100, &n);
        QCOMPARE(n, DWORD(100));
        QCOMPARE(b.dev.command_count(), 0);
        uint8_t joined[180];
        std::memcpy(joined, info.b + 100, 40);
        std::memcpy(joined + 40, begin.b, 140);
        // The remaining 40 bytes plus a whole second frame in one 180-byte write complete both, so
        // two commands are counted.
        FT_Write(b.h, joined, 180, &n);
        QCOMPARE(b.dev.command_count(), 2);

        // The answers queue back to back: 140 bytes for command 0x04, then the single 0xAA for
        // 0x80.
        std::vector<uint8_t> reply = b.read(141);
        QCOMPARE(reply.size(), size_t(141));
        std::vector<uint8_t> expect(140, 0);
        expect[0] = 0x55;
        expect[1] = 0x04;
        // Firmware 0x0320 from the text appears high byte first at bytes 10 and 11; the rest of
        // the answer is zero apart from start, command and CRC.
        expect[10] = 0x03;
        expect[11] = 0x20;
        uint16_t crc = xmodem_bitwise(expect.data(), 138);
        expect[138] = uint8_t(crc >> 8);
        expect[139] = uint8_t(crc);
        expect.push_back(0xAA); // the begin command's byte
        QCOMPARE(reply, expect);

        // The log keeps accepted frames in arrival order; the two rejected ones never reached it.
        auto log = b.dev.commands();
        QCOMPARE(log.size(), size_t(2));
        QCOMPARE(log[0].bytes[1], uint8_t(0x04));
        QCOMPARE(log[1].bytes[1], uint8_t(0x80));
    }

    void handles()
    {
        Bench b;
        QVERIFY(b.h);
        FT_HANDLE second = nullptr;
        // Index 0 can't be opened twice and index 1 doesn't exist, which gives two different
        // statuses.
        QCOMPARE(FT_Open(0, &second), FT_STATUS(FT_DEVICE_NOT_OPENED));
        QCOMPARE(FT_Open(1, &second), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QCOMPARE(b.dev.open_handles(), 1);

        FT_HANDLE old = b.h;
        QCOMPARE(FT_Close(b.h), FT_STATUS(FT_OK));
        // Cleared so the Bench destructor doesn't close it again.
        b.h = nullptr;
        QCOMPARE(b.dev.open_handles(), 0);
        uint8_t buf[4];
        // Counts are seeded with 99 to prove that calls on a closed or null handle write 0 back.
        DWORD n = 99;
        QCOMPARE(FT_Read(old, buf, 4, &n), FT_STATUS(FT_INVALID_HANDLE));
        QCOMPARE(n, DWORD(0));
        n = 99;
        QCOMPARE(FT_Write(nullptr, buf, 4, &n), FT_STATUS(FT_INVALID_HANDLE));
        QCOMPARE(n, DWORD(0));
        QCOMPARE(FT_Close(old), FT_STATUS(FT_INVALID_HANDLE));

        QCOMPARE(FT_Open(0, &b.h), FT_STATUS(FT_OK));
        // A reopen hands out a new handle value, so the stale one stays invalid.
        QVERIFY(b.h != old);
        QCOMPARE(FT_SetBaudRate(old, 1000000), FT_STATUS(FT_INVALID_HANDLE));
    }

    void device_list()
    {
        Bench b("serial=ABCDEFGHIJKLMNO");
        // Two more serials follow the configured device, making three entries.
        b.dev.set_extra_devices({"SECOND", "THIRD"});
        DWORD n = 1;
        QCOMPARE(FT_CreateDeviceInfoList(&n), FT_STATUS(FT_OK));
        QCOMPARE(n, DWORD(3));
        FT_DEVICE_LIST_INFO_NODE nodes[3];
        // Filled with 0x7E so entries the call leaves alone stay recognisable.
        std::memset(nodes, 0x7E, sizeof nodes);
        n = 2; // room for two
        // The count comes back as the total of three although room was given for two, and only two
        // entries are written.
        QCOMPARE(FT_GetDeviceInfoList(nodes, &n), FT_STATUS(FT_OK));
        QCOMPARE(n, DWORD(3));
        // A 15-character serial fills the 16-byte field together with its NUL.
        QCOMPARE(QByteArray(nodes[0].SerialNumber, 16), QByteArray("ABCDEFGHIJKLMNO\0", 16));
        QCOMPARE(nodes[0].ID, ULONG(0x04036001));
        QCOMPARE(QString(nodes[1].SerialNumber), QString("SECOND"));
        QCOMPARE(uint8_t(nodes[2].SerialNumber[0]), uint8_t(0x7E)); // no room: untouched
    }

    void bank_mapping()
    {
        // 0x100000 bytes is 16 banks of 0x10000 at the top of the 256-bank space, so bank 240
        // holds image offset 0 and bank 255 holds 0xF0000.
        Bench b("rom_size=0x100000");
        std::vector<uint8_t> image = b.dev.rom();
        QCOMPARE(image.size(), size_t(0x100000));
        // Bank 240 starts the 16-bank image; bank 0 mirrors it; bank 255 ends it.
        b.set_register(2, 240);
        QCOMPARE(b.read_bus(0x20000, 0x10000), slice(image, 0, 0x10000));
        // Register 2 picks the bank shown at 0x20000 and register 3 the one at 0x30000; 240 minus
        // 0 is a multiple of 16, so bank 0 shows the same 64 KiB.
        b.set_register(3, 0);
        QCOMPARE(b.read_bus(0x30000, 0x10000), slice(image, 0, 0x10000));
        b.set_register(2, 255);
        QCOMPARE(b.read_bus(0x2FFF0, 16), slice(image, 0xFFFF0, 16));
        QCOMPARE(b.dev.rom_bank(7), slice(image, 0x70000, 0x10000));
        // Linear area: the default register 0 shows the top of the space.
        QCOMPARE(b.read_bus(0xFFFF0, 16), slice(image, 0xFFFF0, 16));
        QCOMPARE(b.read_bus(0x40000, 4), slice(image, 0x40000, 4));
        // Setting register 0 to 0xF0 leaves the linear read at 0x40000 the same for this image.
        b.set_register(0, 0xF0);
        QCOMPARE(b.read_bus(0x40000, 4), slice(image, 0x40000, 4));
        // Mask ROM ignores writes.
        b.write_bytes(0x20000, {0x00});
        QCOMPARE(b.dev.rom(), image);
    }

    void image_of_odd_size()
    {
        QTemporaryDir tmp;
        QString path = tmp.filePath("odd.ws");
        // Three banks, not a power of two; byte 0 is marked 0x22 to find where the image begins.
        QByteArray data(0x30000, '\x11');
        data[0] = '\x22';
        QVERIFY(write_file(path, data));
        std::string text = "rom=" + path.toStdString();
        Bench b(text.c_str());
        // 0x1000000 minus 0x30000 puts the image start at bank 253, so bank 252 lies below it and
        // reads 0xFF.
        b.set_register(2, 252);
        QCOMPARE(b.read_bus(0x2FFFF, 1), std::vector<uint8_t>({0xFF}));
        b.set_register(2, 253); // the image starts at the top minus its size
        QCOMPARE(b.read_bus(0x20000, 2), std::vector<uint8_t>({0x22, 0x11}));
        // The linear area at 0xFFFFF reads the image's last byte.
        QCOMPARE(b.read_bus(0xFFFFF, 1), std::vector<uint8_t>({0x11}));
        b.set_register(2, 0);
        // Unlike the 16-bank image in bank_mapping, bank 0 doesn't mirror this one and reads 0xFF.
        QCOMPARE(b.read_bus(0x20000, 1), std::vector<uint8_t>({0xFF}));
    }

    void sample_footer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rom_code");
        QTest::addColumn<int>("save_code");
        // The codes are the expected footer bytes 10 and 11, e.g. a 0x100000-byte ROM gives 3 and
        // 8192 bytes of SRAM give 0x01.
        QTest::newRow("4 Mbit, default 256 Kbit SRAM") << "" << 2 << 0x02;
        QTest::newRow("8 Mbit, 64 Kbit SRAM") << "rom_size=0x100000,save=sram:8192" << 3 << 0x01;
        QTest::newRow("16 Mbit, 1 Mbit SRAM") << "rom_size=0x200000,save=sram:131072" << 4 << 0x03;
        QTest::newRow("32 Mbit, 2 Mbit SRAM") << "rom_size=0x400000,save=sram:262144" << 6 << 0x04;
        QTest::newRow("64 Mbit, 4 Mbit SRAM") << "rom_size=0x800000,save=sram:524288" << 8 << 0x05;
        QTest::newRow("128 Mbit, EEPROM 128") << "rom_size=0x1000000,save=eeprom:128" << 9 << 0x10;
        QTest::newRow("EEPROM 2048") << "save=eeprom:2048" << 2 << 0x20;
        QTest::newRow("EEPROM 1024") << "save=eeprom:1024" << 2 << 0x50;
        QTest::newRow("no save") << "save=none" << 2 << 0;
    }

    void sample_footer()
    {
        QFETCH(QString, text);
        QFETCH(int, rom_code);
        QFETCH(int, save_code);
        Bench b(text.toLatin1().constData());
        // Command 0x81 reads the last 16 bytes of the ROM space, where the footer is.
        std::vector<uint8_t> footer = b.ask(Packet(0x81, 0xFFFF0, 16), 16);
        QCOMPARE(footer.size(), size_t(16));
        QCOMPARE(int(footer[6]), 1);
        QCOMPARE(int(footer[7]), 1);
        QCOMPARE(int(footer[10]), rom_code);
        QCOMPARE(int(footer[11]), save_code);
        std::vector<uint8_t> image = b.dev.rom();
        uint16_t sum = 0;
        // Adds every image byte except the last two with 16-bit wrap-around; the footer holds that
        // sum low byte first at bytes 14 and 15.
        for (size_t i = 0; i + 2 < image.size(); ++i)
            sum = uint16_t(sum + image[i]);
        QCOMPARE(int(footer[14] | footer[15] << 8), int(sum));
    }

    void save_window_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bank");
        QTest::addColumn<int>("index"); // save index shown at window offset 0
        // Register 1 picks a 64 KiB save bank at 0x10000 and the bank wraps over the save size:
        // with 0x20000 bytes bank 61 shows 0x10000 and bank 62 shows 0; with 0x80000 bytes bank 55
        // (55 mod 8 = 7) shows 0x70000.
        QTest::newRow("8 KiB, bank 63") << "save=sram:8192" << 63 << 0;
        QTest::newRow("32 KiB, bank 63") << "save=sram:32768" << 63 << 0;
        QTest::newRow("128 KiB, bank 61") << "save=sram:131072" << 61 << 0x10000;
        QTest::newRow("128 KiB, bank 62") << "save=sram:131072" << 62 << 0;
        QTest::newRow("512 KiB, bank 55") << "save=sram:524288" << 55 << 0x70000;
        QTest::newRow("128 bytes") << "save=sram:128" << 1 << 0;
    }

    void save_window()
    {
        QFETCH(QString, text);
        QFETCH(int, bank);
        QFETCH(int, index);
        Bench b(text.toLatin1().constData());
        std::vector<uint8_t> save = b.dev.save();
        b.set_register(1, uint8_t(bank));
        std::vector<uint8_t> window = b.read_bus(0x10000, 0x10000);
        QCOMPARE(window, b.dev.save_window(bank));
        // Offsets wrap over a smaller save: with 8 KiB, window offset 0x7FFF reads save byte
        // 0x1FFF; with 128 bytes, 0xFFFF reads byte 127.
        for (int o : {0, 1, 0x1FFF, 0x7FFF, 0xFFFF})
            QCOMPARE(window[o], save[(index + o) % save.size()]);
        // Writes through the window land at the same wrapped positions.
        b.write_bytes(0x10005, {0xDE, 0xAD});
        save = b.dev.save();
        QCOMPARE(save[(index + 5) % save.size()], uint8_t(0xDE));
        QCOMPARE(save[(index + 6) % save.size()], uint8_t(0xAD));
    }

    void no_save_window_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("eeprom") << "save=eeprom:1024";
        QTest::newRow("none") << "save=none";
        QTest::newRow("no cartridge") << "cart=none";
    }

    void no_save_window()
    {
        QFETCH(QString, text);
        Bench b(text.toLatin1().constData());
        std::vector<uint8_t> before = b.dev.save();
        b.set_register(1, 63);
        b.write_bytes(0x10000, {0x00, 0x01});
        // Without an SRAM window the area reads 0xFF and the writes changed nothing.
        QCOMPARE(b.read_bus(0x10000, 3), std::vector<uint8_t>(3, 0xFF));
        QCOMPARE(b.dev.save(), before);
        // With no cartridge even the ROM footer reads as 0xFF.
        if (b.dev.config().cart == emu::CartKind::None)
            QCOMPARE(b.ask(Packet(0x81, 0xFFFF0, 16), 16), std::vector<uint8_t>(16, 0xFF));
    }

    void flash_identification_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("capacity");
        QTest::newRow("wonderwitch") << "wonderwitch" << QByteArray("\x04\x04\x0C\x0C\x00\x00\x01\x01", 8) << 0x80000;
        QTest::newRow("hollisk64") << "hollisk64" << QByteArray("\x20\x20\xFD\xFD\x00\x00\x00\x00", 8) << 0x800000;
        QTest::newRow("hollisk-v3") << "hollisk-v3" << QByteArray("\x20\x20\x56\x56\x00\x00\x00\x00", 8) << 0x400000;
        QTest::newRow("hollisk-v3-demo") << "hollisk-v3-demo" << QByteArray("\xC2\xC2\xA8\xA8\x00\x00\x00\x00", 8)
                                         << 0x400000;
    }

    void flash_identification()
    {
        QFETCH(QString, cart);
        QFETCH(QByteArray, id);
        QFETCH(int, capacity);
        Bench b(("cart=" + cart).toLatin1().constData());
        std::vector<uint8_t> want(id.begin(), id.end());
        // A flash cartridge starts blank, all 0xFF over its capacity.
        QCOMPARE(b.dev.rom(), std::vector<uint8_t>(size_t(capacity), 0xFF)); // blank

        b.set_register(2, 0);
        b.write_bytes(0x20000, {0xF0});
        b.enter_id();
        QCOMPARE(b.read_bus(0x20000, 8), want);
        // In identification mode the 8 ID bytes repeat, so offset 8 reads ID bytes 0 and 1.
        QCOMPARE(b.read_bus(0x20008, 2), slice(want, 0, 2)); // repeats every 8 bytes
        // 0xF0 leaves identification mode and the blank array reads 0xFF again.
        b.write_bytes(0x20000, {0xF0});
        QCOMPARE(b.read_bus(0x20000, 8), std::vector<uint8_t>(8, 0xFF));

        // A broken sequence resets the unlock state.
        b.write_bytes(0x20AAA, {0xAA});
        // Wrong data in the second write; the next two tries use a wrong second address (0x20555)
        // and a wrong first address (0x20AAB), and after each the 0x90 enters nothing.
        b.write_bytes(0x20554, {0x56});
        b.write_bytes(0x20AAA, {0x90});
        QCOMPARE(b.read_bus(0x20000, 8), std::vector<uint8_t>(8, 0xFF));
        b.write_bytes(0x20AAA, {0xAA});
        b.write_bytes(0x20555, {0x55});
        b.write_bytes(0x20AAA, {0x90});
        QCOMPARE(b.read_bus(0x20000, 8), std::vector<uint8_t>(8, 0xFF));
        b.write_bytes(0x20AAB, {0xAA});
        b.write_bytes(0x20554, {0x55});
        b.write_bytes(0x20AAA, {0x90});
        QCOMPARE(b.read_bus(0x20000, 8), std::vector<uint8_t>(8, 0xFF));

        const uint8_t off_by_one[8] = {0x20, 0x20, 0xFD, 0xFC, 0, 0, 0, 0};
        // Replaces the reported ID with one that differs from the hollisk64 ID only in its fourth
        // byte.
        b.dev.set_flash_id(off_by_one);
        b.enter_id();
        QCOMPARE(b.read_bus(0x20000, 8), std::vector<uint8_t>(off_by_one, off_by_one + 8));
    }

    void mask_rom_has_no_identification()
    {
        Bench b;
        b.set_register(2, 0);
        // The default cartridge ignores the sequence: the window reads the same before and after.
        std::vector<uint8_t> before = b.read_bus(0x20000, 8);
        b.enter_id();
        QCOMPARE(b.read_bus(0x20000, 8), before);
    }

    void erase_timing()
    {
        {
        Bench b("cart=wonderwitch,erase_ms=4000");
        std::vector<uint8_t> image(0x80000, 0x12);
        b.dev.set_rom(image);
        // With erase_ms 4000 and the clock at 1000, the answer is due at 5000.
        b.dev.set_now_ms(1000);
        b.send(Packet(0x87, 0, 0));
        // The contents are erased at once; only the answer is held back.
        QCOMPARE(b.dev.rom(), std::vector<uint8_t>(0x80000, 0xFF));
        QCOMPARE(b.read(1).size(), size_t(0)); // the 2000 ms read time-out passes
        QCOMPARE(b.dev.now_ms(), int64_t(3000));
        QCOMPARE(b.read(1), std::vector<uint8_t>({0xAA})); // arrives mid-wait
        QCOMPARE(b.dev.now_ms(), int64_t(5000));
        }

        // A mask-ROM cartridge answers the same way and keeps its contents.
        Bench m("erase_ms=30");
        std::vector<uint8_t> rom = m.dev.rom();
        m.send(Packet(0x87, 0, 0));
        // Ends only because each empty poll lets virtual time pass, as faults_arrivals shows; the
        // clock stands at 30 when the answer appears.
        while (m.queued() == 0) {
        }
        QCOMPARE(m.dev.now_ms(), int64_t(30));
        QCOMPARE(m.read(1), std::vector<uint8_t>({0xAA}));
        QCOMPARE(m.dev.rom(), rom);
    }

    void block_writes_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("capacity");
        // Each cartridge programs with one command, 0x8A for hollisk64 and 0x88 for the others;
        // the other command is checked below to program nothing.
        QTest::newRow("wonderwitch") << "wonderwitch" << 0x88 << 0x80000;
        QTest::newRow("hollisk64") << "hollisk64" << 0x8A << 0x800000;
        QTest::newRow("hollisk-v3") << "hollisk-v3" << 0x88 << 0x400000;
        QTest::newRow("hollisk-v3-demo") << "hollisk-v3-demo" << 0x88 << 0x400000;
    }

    void block_writes()
    {
        QFETCH(QString, cart);
        QFETCH(int, command);
        QFETCH(int, capacity);
        Bench b(("serial=QWTEST42,cart=" + cart).toLatin1().constData());
        uint8_t key[8];
        key_of("QWTEST42", key);

        // Block for bank 255, offset 0x80: what the host sends after scrambling.
        std::vector<uint8_t> plain(128);
        // Bytes 0xF0 to 0xFF repeating; byte 0 is replaced below.
        for (int i = 0; i < 128; ++i)
            plain[i] = uint8_t(0xF0 | (i & 0x0F));
        plain[0] = 0x05; // scrambles byte 6 with key byte 5
        std::vector<uint8_t> sent = plain;
        sent[6] ^= key[5];
        // Register 3 at 255 maps 0x30080 to the top bank, so the block lands at capacity minus
        // 0x10000 plus 0x80, for wonderwitch 0x70080.
        b.set_register(3, 255);
        QCOMPARE(b.ask(Packet(uint8_t(command), 0x30080, 128, sent), 1).size(), size_t(1));
        std::vector<uint8_t> chip = b.dev.rom();
        // The chip holds the plain bytes, so the device undid the scrambling with the key from the
        // configured serial.
        QCOMPARE(slice(chip, size_t(capacity) - 0x10000 + 0x80, 128), plain);

        // NOR: a second write can only clear bits.
        std::vector<uint8_t> second(128, 0x0F);
        second[0] = 0x08; // scrambles byte 1 with key byte 0
        std::vector<uint8_t> second_sent = second;
        second_sent[1] ^= key[0];
        b.ask(Packet(uint8_t(command), 0x30080, 128, second_sent), 1);
        chip = b.dev.rom();
        // Programming ANDs new data into old, e.g. 0xF3 then 0x0F leaves 0x03.
        for (int i = 0; i < 128; ++i)
            QCOMPARE(chip[size_t(capacity) - 0x10000 + 0x80 + i], uint8_t(plain[i] & second[i]));

        // The other write command is answered and programs nothing.
        int other = command == 0x88 ? 0x8A : 0x88;
        // Bank 0 this time; any change would show in the full-chip comparison.
        b.set_register(3, 0);
        QCOMPARE(b.ask(Packet(uint8_t(other), 0x30000, 128, std::vector<uint8_t>(128, 0)), 1).size(), size_t(1));
        QCOMPARE(b.dev.rom(), chip);

        // Reads see the programmed data at the top of the ROM space.
        b.set_register(2, 255);
        QCOMPARE(b.read_bus(0x20080, 2), slice(chip, size_t(capacity) - 0x10000 + 0x80, 2));
    }

    void failed_block_writes_data() { block_writes_data(); }

    void failed_block_writes()
    {
        QFETCH(QString, cart);
        QFETCH(int, command);
        QFETCH(int, capacity);
        Bench b(("serial=QWTEST42,cart=" + cart).toLatin1().constData());
        uint8_t key[8];
        key_of("QWTEST42", key);
        std::vector<uint8_t> plain(128, 0x00); // byte 0 = 0: byte 1 goes with key byte 0
        std::vector<uint8_t> sent = plain;
        sent[1] ^= key[0];
        b.set_register(3, 255);
        // With these arguments the second and third writes of the right command fail: the first
        // and fourth blocks are programmed, the middle two stay 0xFF, and every write is still
        // answered 0xAA.
        b.dev.fail_flash_writes(2, 2);
        // The other command programs nothing and is not counted.
        int other = command == 0x88 ? 0x8A : 0x88;
        QCOMPARE(b.ask(Packet(uint8_t(other), 0x30000, 128, sent), 1).size(), size_t(1));
        // Four adjacent 128-byte blocks from 0x30000 in the top bank.
        for (uint32_t at = 0; at < 4 * 128; at += 128)
            QCOMPARE(b.ask(Packet(uint8_t(command), 0x30000 + at, 128, sent), 1), std::vector<uint8_t>({0xAA}));
        const std::vector<uint8_t> top = slice(b.dev.rom(), size_t(capacity) - 0x10000, 4 * 128);
        QCOMPARE(slice(top, 0, 128), plain);
        QCOMPARE(slice(top, 128, 256), std::vector<uint8_t>(256, 0xFF));
        QCOMPARE(slice(top, 384, 128), plain);
    }

    void faults_silence_and_short()
    {
        Bench b;
        // The second command's reply loses 100 bytes, so the 140-byte info answer arrives as 40.
        b.dev.short_reply(2, 100);
        // From the third command on nothing is answered; the third is the register write below.
        b.dev.silence_from_command(3);
        QCOMPARE(b.ask(Packet(0x80, 0, 0), 1).size(), size_t(1));
        QCOMPARE(b.ask(Packet(0x04, 0, 0), 140).size(), size_t(40));
        b.set_register(2, 0x10); // silenced: not executed
        QCOMPARE(b.ask(Packet(0x80, 0, 0), 1).size(), size_t(0));
        // Silenced commands are still counted: four were sent.
        QCOMPARE(b.dev.command_count(), 4);
        // Zero turns silencing off; the read then matches bank 0, so the silenced write to
        // register 2 was not carried out.
        b.dev.silence_from_command(0);
        QCOMPARE(b.read_bus(0x20000, 16), slice(b.dev.rom_bank(0), 0, 16));
    }

    void faults_arrivals()
    {
        Bench b;
        // A stray byte is queued at once, ahead of any answer.
        b.dev.stray_byte(0x0F);
        QCOMPARE(b.queued(), DWORD(1));
        // Three bytes arrive 1500 ms of virtual time later; the read waits for them inside its
        // 2000 ms time-out and the clock ends at 1500.
        b.dev.receive_at(b.dev.now_ms() + 1500, {1, 2, 3});
        std::vector<uint8_t> got = b.read(4);
        QCOMPARE(got, std::vector<uint8_t>({0x0F, 1, 2, 3}));
        QCOMPARE(b.dev.now_ms(), int64_t(1500));

        // Polling an empty queue lets virtual time pass, so poll loops on
        // the seconds clock end.
        b.dev.set_now_ms(4999);
        // The seconds value is 1700000000 plus whole virtual seconds: 4999 ms adds 4.
        QCOMPARE(FTX_Seconds(), 1700000004L);
        long t0 = FTX_Seconds();
        int polls = 0;
        // Each empty poll moves the clock 1 ms here: the 2001st poll reaches 7000, seconds hits t0
        // + 3 and the loop ends without counting it.
        while (b.queued() == 0 && FTX_Seconds() < t0 + 3)
            ++polls;
        QCOMPARE(polls, 2000);
        QCOMPARE(b.dev.now_ms(), int64_t(7000));
        // Sleeping also runs on the virtual clock.
        FTX_Sleep(250);
        QCOMPARE(b.dev.now_ms(), int64_t(7250));
    }

    void faults_unplug()
    {
        Bench b;
        // While unplugged, I/O fails with FT_IO_ERROR and zero counts and the device is neither
        // listed nor openable, but closing the open handle still works.
        b.dev.unplug();
        uint8_t buf[4];
        DWORD n = 9;
        QCOMPARE(FT_Write(b.h, buf, 4, &n), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(n, DWORD(0));
        QCOMPARE(FT_Read(b.h, buf, 4, &n), FT_STATUS(FT_IO_ERROR));
        FT_HANDLE other = nullptr;
        QCOMPARE(FT_Open(0, &other), FT_STATUS(FT_DEVICE_NOT_FOUND));
        DWORD count = 0;
        FT_CreateDeviceInfoList(&count);
        QCOMPARE(count, DWORD(0));
        QCOMPARE(FT_Close(b.h), FT_STATUS(FT_OK));
        b.h = nullptr;
        QCOMPARE(b.dev.open_handles(), 0);

        b.dev.plug();
        QCOMPARE(FT_Open(0, &b.h), FT_STATUS(FT_OK));
        FT_SetTimeouts(b.h, 2000, 0);
        // No command has been sent since the Bench opened, so this unplugs after the second
        // command.
        b.dev.unplug_after_command(b.dev.command_count() + 2);
        QCOMPARE(b.ask(Packet(0x80, 0, 0), 1).size(), size_t(1));
        b.send(Packet(0x80, 0, 0));
        QCOMPARE(b.read(1).size(), size_t(1)); // the answer still comes
        // After the second command writes and opens fail; the count of 2 shows nothing later got
        // through.
        QCOMPARE(FT_Write(b.h, buf, 4, &n), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(FT_Open(0, &other), FT_STATUS(FT_DEVICE_NOT_FOUND));
        QCOMPARE(b.dev.command_count(), 2);
    }

    void faults_failing_calls_data()
    {
        QTest::addColumn<QString>("call");
        for (const char *c : {"FT_Open", "FT_Close", "FT_Read", "FT_Write", "FT_SetBaudRate",
                              "FT_SetDataCharacteristics", "FT_SetTimeouts", "FT_SetLatencyTimer",
                              "FT_GetQueueStatus", "FT_GetStatus", "FT_Purge", "FT_CreateDeviceInfoList",
                              "FT_GetDeviceInfoList"})
            QTest::newRow(c) << c;
    }

    void faults_failing_calls()
    {
        QFETCH(QString, call);
        Bench b;
        // The Bench handle is closed and the log cleared so the call counts start from zero.
        QCOMPARE(FT_Close(b.h), FT_STATUS(FT_OK));
        b.h = nullptr;
        b.dev.clear_log();
        // The second call of the named function fails with FT_IO_ERROR; the first and third
        // succeed.
        b.dev.fail_call(call.toStdString(), 2);

        // Each call in turn, twice: the second of the named one fails.
        auto run = [&](const QString &name) -> FT_STATUS {
            uint8_t buf[140] = {};
            DWORD a = 0, c = 0, e = 0;
            FT_DEVICE_LIST_INFO_NODE node[1];
            if (name == "FT_Open") {
                FT_HANDLE h = nullptr;
                FT_STATUS s = FT_Open(0, &h);
                if (s == FT_OK)
                    FT_Close(h);
                return s;
            }
            FT_HANDLE h = nullptr;
            // Each run opens its own handle and closes it at the end, so only the named call
            // differs between rows.
            FT_Open(0, &h);
            FT_STATUS s = FT_OTHER_ERROR;
            if (name == "FT_Close") {
                s = FT_Close(h);
                if (s != FT_OK && FT_Close(h) != FT_OK) // a failed close leaves the handle open
                    return FT_OTHER_ERROR;
                return s;
            }
            if (name == "FT_Read")
                s = FT_Read(h, buf, 0, &a);
            else if (name == "FT_Write")
                s = FT_Write(h, buf, 1, &a);
            else if (name == "FT_SetBaudRate")
                s = FT_SetBaudRate(h, 1000000);
            else if (name == "FT_SetDataCharacteristics")
                s = FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
            else if (name == "FT_SetTimeouts")
                s = FT_SetTimeouts(h, 2000, 0);
            else if (name == "FT_SetLatencyTimer")
                s = FT_SetLatencyTimer(h, 2);
            else if (name == "FT_GetQueueStatus")
                s = FT_GetQueueStatus(h, &a);
            else if (name == "FT_GetStatus")
                s = FT_GetStatus(h, &a, &c, &e);
            else if (name == "FT_Purge")
                s = FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
            else if (name == "FT_CreateDeviceInfoList")
                s = FT_CreateDeviceInfoList(&a);
            else if (name == "FT_GetDeviceInfoList") {
                a = 1;
                s = FT_GetDeviceInfoList(node, &a);
            }
            FT_Close(h);
            return s;
        };
        QCOMPARE(run(call), FT_STATUS(FT_OK));
        QCOMPARE(run(call), FT_STATUS(FT_IO_ERROR));
        QCOMPARE(run(call), FT_STATUS(FT_OK));
        std::vector<std::string> calls = b.dev.calls();
        // Four for FT_Close because of the retry after its failure, three for every other name.
        QCOMPARE(int(std::count(calls.begin(), calls.end(), call.toStdString())), call == "FT_Close" ? 4 : 3);
        // Every run closed its handle, even the one whose first close failed.
        QCOMPARE(b.dev.open_handles(), 0);
    }

    void faults_pending_at_open()
    {
        Bench b;
        FT_Close(b.h);
        b.h = nullptr;
        // The next open reports 5 bytes waiting to be read and 3 to be sent.
        b.dev.set_pending(5, 3);
        QCOMPARE(FT_Open(0, &b.h), FT_STATUS(FT_OK));
        DWORD rx = 0, tx = 0, ev = 0;
        QCOMPARE(FT_GetStatus(b.h, &rx, &tx, &ev), FT_STATUS(FT_OK));
        QCOMPARE(rx, DWORD(5));
        QCOMPARE(tx, DWORD(3));
        // Purging both directions empties both counts.
        QCOMPARE(FT_Purge(b.h, FT_PURGE_RX | FT_PURGE_TX), FT_STATUS(FT_OK));
        QCOMPARE(FT_GetStatus(b.h, &rx, &tx, &ev), FT_STATUS(FT_OK));
        QCOMPARE(rx + tx, DWORD(0));
        FT_Close(b.h);
        QCOMPARE(FT_Open(0, &b.h), FT_STATUS(FT_OK)); // only the next open
        QCOMPARE(FT_GetStatus(b.h, &rx, &tx, &ev), FT_STATUS(FT_OK));
        QCOMPARE(rx + tx, DWORD(0));
        std::vector<std::string> calls = b.dev.calls();
        // The call log keeps calls in order, so its last entry is the status call just made.
        QCOMPARE(QString::fromStdString(calls.back()), QString("FT_GetStatus"));
    }

    void persistence()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // Both Bench objects use this text, so the second loads what the first stored in the
        // directory.
        std::string text = "cart=hollisk-v3,save=sram:8192,persist=" + tmp.path().toStdString();
        std::vector<uint8_t> chip, save;
        {
            Bench b(text.c_str());
            // Register 1 at its default puts these bytes at save offsets 0 to 2, as the last check
            // confirms.
            b.write_bytes(0x10000, {0x01, 0x02, 0x03});
            uint8_t key[8];
            key_of("QW320001", key);
            std::vector<uint8_t> block(128, 0x3C);
            block[0] = 0x00;
            // Byte 0 is 0, so byte 1 is scrambled with key byte 0 of the default serial.
            block[1] ^= key[0];
            b.set_register(3, 200);
            // Bank 200 wraps over the 0x400000-byte chip: 200 × 0x10000 + 0x100 = 0xC80100, which
            // is chip offset 0x080100, and byte 1 there must read 0x3C.
            b.ask(Packet(0x88, 0x30100, 128, block), 1);
            QVERIFY(!QFile::exists(tmp.filePath("flash.bin"))); // written at close
            // Closing the handle writes flash.bin and save.bin at full size and leaves no
            // flash.bin.tmp.
            FT_Close(b.h);
            b.h = nullptr;
            QCOMPARE(QFile(tmp.filePath("flash.bin")).size(), qint64(0x400000));
            QCOMPARE(QFile(tmp.filePath("save.bin")).size(), qint64(8192));
            QVERIFY(!QFile::exists(tmp.filePath("flash.bin.tmp")));
            chip = b.dev.rom();
            save = b.dev.save();
        }
        QCOMPARE(chip[(200 * 0x10000 + 0x100) % 0x400000 + 1], uint8_t(0x3C));
        // A new device built from the same text loads both files back.
        Bench again(text.c_str());
        QCOMPARE(again.dev.rom(), chip);
        QCOMPARE(again.dev.save(), save);
        QCOMPARE(slice(save, 0, 3), std::vector<uint8_t>({1, 2, 3}));
    }

    void save_file_contents()
    {
        QTemporaryDir tmp;
        QString path = tmp.filePath("game.sav");
        // 8 KiB of 0x77, the size save=sram:8192 asks for; the device starts with exactly these
        // bytes.
        QVERIFY(write_file(path, QByteArray(0x2000, '\x77')));
        std::string text = "save=sram:8192,save_file=" + path.toStdString();
        Bench b(text.c_str());
        QCOMPARE(b.dev.save(), std::vector<uint8_t>(0x2000, 0x77));
    }

    void paced_link()
    {
        Bench b("link=paced");
        long now = long(std::time(nullptr));
        // In paced mode the seconds clock is real time again.
        QVERIFY(FTX_Seconds() >= now && FTX_Seconds() <= now + 2);
        // 0x8000 bytes take about 330 ms on the wire: not there at once, whole in the end.
        QElapsedTimer clock;
        clock.start();
        b.send(Packet(0x82, 0x40000, 0x8000));
        const DWORD queued = b.queued();
        // Only a machine stalled for the whole transfer sees it all at once.
        if (clock.elapsed() < 300)
            QVERIFY(queued < 0x8000);
        // The read waits for the rest within its 2000 ms time-out; the bytes must equal the image
        // at 0x40000 in the linear area.
        std::vector<uint8_t> got = b.read(0x8000);
        QCOMPARE(got.size(), size_t(0x8000));
        QCOMPARE(got, slice(b.dev.rom(), 0x40000, 0x8000));
    }
};

// Same GUI-less main as the config test, with the moc include for the class declared here.
QTEST_GUILESS_MAIN(TestEmulatorDevice)
#include "test_emulator_device.moc"
