// The emulated 1.19 reader through the real FT_* calls, with 72-byte
// packets built by hand.
#include <cstring>
#include <string>

#include <QElapsedTimer>
#include <QtTest>

#include "data_support.h"
#include "emulator.h"
#include "ftd2xx.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace cmd = emu::cmd72;

// The one-byte status answer of an accepted command, as every successful ask in the tests expects
// it.
constexpr uint8_t ACK = 0xAA;
// The one-byte status answer of a refused command, for example a flash piece outside a session or
// a bad flash start.
constexpr uint8_t REFUSED = 0x0F;
// One flash block: 256 pieces of 64 data bytes, 256 × 64 = 0x4000 bytes.
constexpr int BLOCK = 0x4000;

// A hand-built 72-byte packet: byte 0 is the start byte 0x55, byte 1 the command, bytes 2 to 69
// hold up to 68 field bytes, and bytes 70 and 71 hold the CRC of bytes 0 to 69, high byte first.
struct P72 {
    uint8_t b[72] = {};
    // fields go to bytes 2 onward.
    P72(uint8_t command, const Bytes &fields = {})
    {
        // The framing test shows that a packet with any other start byte is dropped without an
        // answer.
        b[0] = 0x55;
        b[1] = command;
        // At most 68 field bytes are copied, so fields can never overrun the CRC bytes; unused
        // field bytes stay zero from the initializer.
        std::copy(fields.begin(), fields.begin() + std::min<size_t>(fields.size(), 68), b + 2);
        stamp();
    }
    // Must be called again after any change to bytes 0 to 69, as the framing test does so that
    // only the start byte, and not the CRC, is wrong.
    void stamp()
    {
        // CRC over the first 70 bytes, stored big-endian in the last two; the stream check and the
        // identify test compute it the same way.
        uint16_t c = xmodem_bitwise(b, 70);
        b[70] = uint8_t(c >> 8);
        b[71] = uint8_t(c);
    }
};

// Big-endian 24-bit address, e.g. 0x0C0002 gives {0x0C, 0x00, 0x02}.
Bytes addr24(uint32_t a) { return {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}; }

// a is taken by value, so the caller's vector is untouched and the joined copy is returned.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fields 01, register, value; set_register(0x0C0002, 3) gives fields 01 0C 00 02 03, which the
// device log shows as "0A C0002=3".
P72 set_register(uint32_t reg, uint8_t value) { return P72(cmd::set_register, cat(cat({0x01}, addr24(reg)), {value})); }
// Fields 01, address, then the packet count big-endian; each reply packet carries 64 data bytes,
// so a count of 0x400 covers 0x10000 bytes.
P72 read_window(uint8_t command, uint32_t addr, int count)
{
    return P72(command, cat(cat({0x01}, addr24(addr)), {uint8_t(count >> 8), uint8_t(count)}));
}
// With the four header bytes, 64 data bytes fill the 68 field bytes exactly; more would be cut off
// by P72.
P72 write_save(uint32_t addr, const Bytes &data) { return P72(cmd::write_save, cat(cat({0x01}, addr24(addr)), data)); }
// Fields: low, first block low byte then high byte, 0x00, then blocks - 1 high byte then low byte.
// flash_start(0x02, 1022, 2) gives 02 FE 03 00 00 01, logged as "00 2 FE03 n=2".
P72 flash_start(uint8_t low, int first, int blocks)
{
    return P72(cmd::flash_start, {low, uint8_t(first), uint8_t(first >> 8), 0x00, uint8_t((blocks - 1) >> 8),
                                  uint8_t(blocks - 1)});
}
// Fields 00, piece index, block big-endian, then 64 bytes from data, which must have 64 readable
// bytes; 4 + 64 fills the 68 field bytes. The block here counts from 0 within the session, not
// from the start's first block.
P72 flash_piece(uint8_t command, int index, int block, const uint8_t *data)
{
    return P72(command, cat({0x00, uint8_t(index), uint8_t(block >> 8), uint8_t(block)}, Bytes(data, data + 64)));
}

// No bounds check: at + n must not pass the end of v.
Bytes slice(const Bytes &v, size_t at, size_t n) { return Bytes(v.begin() + at, v.begin() + at + n); }

// An installed 1.19 reader and an open handle on it.
struct Bench {
    // The emulated device, configured from a comma-separated option string.
    emu::Device dev;
    FT_HANDLE h = nullptr;
    // The firmware option always comes first, e.g. Bench("cart=wonderwitch") builds
    // "firmware=0119,cart=wonderwitch".
    explicit Bench(const std::string &extra = std::string())
        : dev(emulator_config(("firmware=0119" + (extra.empty() ? "" : "," + extra)).c_str()))
    {
        // The device is installed before FT_Open so that device 0 is this emulated reader.
        emu::install(&dev);
        // A 2000 ms read time-out; the erase test counts on it. If the open fails, h stays null
        // and the destructor skips FT_Close.
        if (FT_Open(0, &h) == FT_OK)
            FT_SetTimeouts(h, 2000, 0);
    }
    // The handle is closed before the device is uninstalled.
    ~Bench()
    {
        if (h)
            FT_Close(h);
        emu::uninstall();
    }
    // n lets a test send only the first bytes of a packet; the count returned is what the driver
    // reports written, which a short-write fault can lower.
    DWORD send(const P72 &p, DWORD n = 72)
    {
        DWORD written = 0;
        // FT_Write takes a non-const buffer, hence the const_cast; the packet itself is not
        // changed.
        FT_Write(h, const_cast<uint8_t *>(p.b), n, &written);
        return written;
    }
    // The vector is cut to the bytes actually read, so a read that runs into the time-out comes
    // back short or empty.
    Bytes read(DWORD n)
    {
        Bytes v(n);
        DWORD got = 0;
        FT_Read(h, v.data(), n, &got);
        v.resize(got);
        return v;
    }
    // One byte by default: the status answer of most commands.
    Bytes ask(const P72 &p, DWORD n = 1)
    {
        send(p);
        return read(n);
    }
    // The data bytes of a reply stream of count packets; every packet must
    // start with 0x55 and carry a good CRC.
    Bytes stream(const P72 &p, int count)
    {
        // Fewer than count × 72 bytes before the time-out gives an empty result, which no
        // comparison against real data accepts.
        Bytes all = ask(p, DWORD(count) * 72);
        if (all.size() != size_t(count) * 72)
            return {};
        Bytes data;
        for (int k = 0; k < count; ++k) {
            const uint8_t *q = all.data() + k * 72;
            uint16_t c = xmodem_bitwise(q, 70);
            if (q[0] != 0x55 || q[70] != uint8_t(c >> 8) || q[71] != uint8_t(c))
                return {};
            // Bytes 6 to 69 of each packet are its 64 data bytes, so 1024 packets give one
            // 0x10000-byte bank.
            data.insert(data.end(), q + 6, q + 70);
        }
        return data;
    }
    // Bytes still waiting in the receive queue; 0 after a test means no stray answer or packet
    // followed.
    DWORD queued()
    {
        DWORD n = 0;
        FT_GetQueueStatus(h, &n);
        return n;
    }
    // Sends a whole image block of 256 pieces and returns the answers.
    Bytes send_block(int block, const uint8_t *data, bool last_block)
    {
        Bytes answers;
        for (int i = 0; i < 256; ++i) {
            uint8_t command = last_block && i == 255 ? cmd::flash_last : cmd::flash_data;
            Bytes a = ask(flash_piece(command, i, block, data + i * 64));
            answers.insert(answers.end(), a.begin(), a.end());
        }
        return answers;
    }
};

const Bytes ONE_ACK{ACK};

} // namespace

// Each test builds its own Bench, so device state, faults and the command log start fresh.
class TestEmulator72 : public QObject
{
    Q_OBJECT

private slots:
    // A packet with a bad start byte or a bad CRC gets no answer and is not counted as a command.
    void framing()
    {
        Bench b;
        P72 bad_start(cmd::session, {0x01});
        bad_start.b[0] = 0x54;
        bad_start.stamp();
        P72 bad_crc(cmd::session, {0x01});
        // Flips one bit of the CRC's low byte, leaving the rest of the packet valid.
        bad_crc.b[71] ^= 1;
        b.send(bad_start);
        b.send(bad_crc);
        QCOMPARE(b.queued(), DWORD(0));
        QCOMPARE(b.dev.command_count(), 0);

        // Split over two writes; then two packets in one write.
        P72 session(cmd::session, {0x01});
        // Thirty bytes are not a packet yet, so nothing is counted or answered.
        QCOMPARE(b.send(session, 30), DWORD(30));
        QCOMPARE(b.dev.command_count(), 0);
        // The other 42 bytes of the session packet followed by a whole set-register packet, sent
        // in one write; both are framed and each gets its ACK.
        uint8_t rest[42 + 72];
        std::memcpy(rest, session.b + 30, 42);
        std::memcpy(rest + 42, set_register(0x0C0002, 3).b, 72);
        DWORD n = 0;
        FT_Write(b.h, rest, sizeof rest, &n);
        QCOMPARE(b.read(2), Bytes({ACK, ACK}));

        // A purge of the transmit side drops a partial packet.
        b.send(session, 50);
        // Without this purge the 50 buffered bytes would join the identify packet and misframe it;
        // with it, identify gets its full 72-byte reply.
        QCOMPARE(FT_Purge(b.h, FT_PURGE_TX), FT_STATUS(FT_OK));
        QCOMPARE(b.ask(P72(cmd::identify, {0x01}), 72).size(), size_t(72));

        // Only the three complete packets reach the log, each 72 bytes long.
        auto log = b.dev.commands();
        QCOMPARE(log.size(), size_t(3));
        for (const auto &c : log)
            QCOMPARE(c.length, 72);
        QCOMPARE(describe_all(log), QStringList({"09", "0A C0002=3", "04"}));
    }

    // The packet column holds the command byte and then the fields; P72 pads it to 72 bytes and
    // adds the CRC. An empty reply means the device stays silent.
    void status_replies_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QByteArray>("packet"); // bytes 1 onward
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("session") << "" << QByteArray::fromHex("0901") << QByteArray::fromHex("AA");
        QTest::newRow("set register") << "" << QByteArray::fromHex("0A010C000205") << QByteArray::fromHex("AA");
        QTest::newRow("write save") << "" << QByteArray::fromHex("0C01010040") << QByteArray::fromHex("AA");
        QTest::newRow("unknown command") << "" << QByteArray::fromHex("0501") << QByteArray();
        QTest::newRow("140-byte begin") << "" << QByteArray::fromHex("80") << QByteArray();
        QTest::newRow("erase on mask ROM") << "" << QByteArray::fromHex("03010000") << QByteArray::fromHex("0F");
        QTest::newRow("erase, other bytes") << "cart=wonderwitch" << QByteArray::fromHex("03010001")
                                            << QByteArray::fromHex("0F");
        QTest::newRow("data out of a session") << "cart=wonderwitch" << QByteArray::fromHex("0100000000")
                                               << QByteArray::fromHex("0F");
        QTest::newRow("last out of a session") << "cart=wonderwitch" << QByteArray::fromHex("0200FF0000")
                                               << QByteArray::fromHex("0F");
    }

    // Asking for two bytes makes the read wait out the time-out, so a reply longer than one byte
    // would show; even packets that get no answer count as one command.
    void status_replies()
    {
        QFETCH(QString, config);
        QFETCH(QByteArray, packet);
        QFETCH(QByteArray, reply);
        Bench b(config.toStdString());
        P72 p(uint8_t(packet[0]), Bytes(packet.begin() + 1, packet.end()));
        b.send(p);
        QCOMPARE(bytes_of(b.read(2)), reply); // nothing more follows
        QCOMPARE(b.dev.command_count(), 1);
    }

    // The footer bytes A0 to AF are all distinct, so the expected reply shows that only footer
    // bytes 6 to 15 appear, at reply bytes 11 to 20.
    void identify()
    {
        Bench b;
        uint8_t footer[16];
        for (int i = 0; i < 16; ++i)
            footer[i] = uint8_t(0xA0 + i);
        b.dev.set_footer(footer);
        // Asking for 73 bytes proves the reply is exactly 72: the read stops at the time-out with
        // what came.
        Bytes reply = b.ask(P72(cmd::identify, {0x01}), 73);
        QCOMPARE(reply.size(), size_t(72));
        Bytes expect(72, 0);
        expect[0] = 0x55;
        expect[1] = 0x04;
        expect[3] = 0x01;
        expect[4] = 0x19;
        std::copy(footer + 6, footer + 16, expect.begin() + 11);
        uint16_t c = xmodem_bitwise(expect.data(), 70);
        expect[70] = uint8_t(c >> 8);
        expect[71] = uint8_t(c);
        QCOMPARE(reply, expect);
    }

    // As the comparisons show, the value written to register 0x0C0002 picks the bank seen through
    // the window at 0x020000.
    void rom_read()
    {
        Bench b("rom_size=0x100000");
        QCOMPARE(b.ask(set_register(0x0C0002, 0xF3)), ONE_ACK);
        QCOMPARE(b.stream(read_window(cmd::read_rom, 0x020000, 0x400), 1024), b.dev.rom_bank(0xF3));
        QCOMPARE(b.ask(set_register(0x0C0002, 0xFF)), ONE_ACK);
        // A count of 2 gives two packets, the bank's first 2 × 64 = 128 bytes.
        QCOMPARE(b.stream(read_window(cmd::read_rom, 0x020000, 2), 2), slice(b.dev.rom_bank(0xFF), 0, 128));
        // One window at most: a larger count gets 1,024 packets.
        QCOMPARE(b.stream(read_window(cmd::read_rom, 0x020000, 0x401), 1024), b.dev.rom_bank(0xFF));
        QCOMPARE(b.queued(), DWORD(0));
        // Commands from index 3 on are the two later reads; the log keeps the count as sent
        // (0x401), not the 1024 packets served.
        QCOMPARE(describe_all(commands_since(b.dev, 3)), QStringList({"06 20000x2", "06 20000x401"}));
    }

    // A 0x20000-byte save is two 0x10000 banks, chosen through register 0x0C0001 and seen through
    // the window at 0x010000.
    void save_round_trip()
    {
        Bench b("save=sram:0x20000");
        const Bytes before = b.dev.save();
        for (int bank = 0; bank < 2; ++bank) {
            Bytes piece = random_bytes(64, uint32_t(7 + bank));
            QCOMPARE(b.ask(set_register(0x0C0001, uint8_t(bank))), ONE_ACK);
            QCOMPARE(b.ask(write_save(0x010040, piece)), ONE_ACK);
            // A read of 0x200 packets covers 0x200 × 64 = 0x8000 bytes; the written piece sits at
            // offset 0x40, from address 0x010040.
            Bytes expect = slice(before, size_t(bank) * 0x10000, 0x200 * 64);
            std::copy(piece.begin(), piece.end(), expect.begin() + 0x40);
            QCOMPARE(b.stream(read_window(cmd::read_save, 0x010000, 0x200), 0x200), expect);
            QCOMPARE(slice(b.dev.save(), size_t(bank) * 0x10000, expect.size()), expect);
        }
        // Index 2 is the first bank's read: set register (0), write save (1), read save (2).
        QCOMPARE(describe(commands_since(b.dev, 2).front()), QString("0B 10000x200"));
        QCOMPARE(describe(b.dev.commands()[1]), QString("0C 10040"));
    }

    // A 0x80000-byte chip is 32 blocks; as the flash start table shows, they are blocks 992 to
    // 1023, so blocks 1022 and 1023 are the top 0x8000 bytes, from 0x78000.
    void flash_write()
    {
        Bench b("cart=wonderwitch");
        b.dev.set_rom(Bytes(0x80000, 0x3C));
        const Bytes image = random_bytes(2 * BLOCK, 19);
        QCOMPARE(b.ask(flash_start(0x02, 1024 - 2, 2)), ONE_ACK);
        // Piece 3 sent twice: the second copy stands.
        Bytes junk(64, 0x00);
        // The junk is all zeros, and NOR writes only clear bits, so the expected image below
        // proves the junk copy never reached the chip.
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 3, 0, junk.data())), ONE_ACK);
        QCOMPARE(b.send_block(0, image.data(), false), Bytes(256, ACK));
        QCOMPARE(b.send_block(1, image.data() + BLOCK, true), Bytes(256, ACK));

        Bytes expect(image.size());
        for (size_t i = 0; i < image.size(); ++i)
            expect[i] = uint8_t(image[i] & 0x3C); // NOR: bits only go from 1 to 0
        // Bank 0xFF's window covers 0x70000 to 0x7FFFF; the two written blocks are its upper half,
        // from offset 0x8000.
        QCOMPARE(b.ask(set_register(0x0C0002, 0xFF)), ONE_ACK);
        QCOMPARE(slice(b.stream(read_window(cmd::read_rom, 0x020000, 0x400), 1024), 0x8000, 0x8000), expect);
        QCOMPARE(slice(b.dev.rom(), 0, 0x78000), Bytes(0x78000, 0x3C));

        // The session has ended.
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 0, 0, image.data())), Bytes({REFUSED}));
        QStringList log = describe_all(b.dev.commands());
        QCOMPARE(log.mid(0, 3), QStringList({"00 2 FE03 n=2", "01 3/0000", "01 0/0000"}));
        // Index 0 is the start and 1 the junk piece, so the 512 pieces fill indexes 2 to 513; the
        // last is flash_last, piece 255 of block 1.
        QCOMPARE(log[2 + 511], QString("02 255/0001"));
    }

    void flash_start_checks_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("answer");
        // 992 + 32 = 1024 ends exactly at the top; 991 starts below the chip and 1023 + 2 runs one
        // block past it.
        QTest::newRow("whole chip") << "wonderwitch" << 2 << 992 << 32 << int(ACK);
        QTest::newRow("mask ROM") << "rom" << 2 << 1020 << 4 << int(REFUSED);
        QTest::newRow("no cartridge") << "none" << 2 << 1020 << 4 << int(REFUSED);
        QTest::newRow("below the chip") << "wonderwitch" << 2 << 991 << 1 << int(REFUSED);
        QTest::newRow("past the top") << "wonderwitch" << 2 << 1023 << 2 << int(REFUSED);
        QTest::newRow("first beyond the space") << "hollisk64" << 2 << 0xFFFF << 1 << int(REFUSED);
        // 0x10000 blocks is the largest count the field holds, since it is sent as blocks - 1 =
        // 0xFFFF.
        QTest::newRow("largest count") << "hollisk64" << 2 << 0 << 0x10000 << int(REFUSED);
        QTest::newRow("low byte not 2") << "wonderwitch" << 1 << 1020 << 4 << int(REFUSED);
    }

    void flash_start_checks()
    {
        QFETCH(QString, cart);
        QFETCH(int, low);
        QFETCH(int, first);
        QFETCH(int, blocks);
        QFETCH(int, answer);
        Bench b("cart=" + cart.toStdString());
        // Two bytes are asked for to show that only one answer byte comes.
        QCOMPARE(b.ask(flash_start(uint8_t(low), first, blocks), 2), Bytes({uint8_t(answer)}));
        // Only an accepted start opens a session.
        Bytes data(64, 0);
        uint8_t after = answer == ACK ? ACK : REFUSED;
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 0, 0, data.data())), Bytes({after}));
        // A block index equal to the block count lies outside the session and is refused even in
        // an accepted session.
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 0, blocks, data.data())), Bytes({REFUSED}));
    }

    // flash_last before a block's end writes the blocks already completed and drops the current
    // one: block 0 reaches the chip, block 1 stays 0xFF.
    void flash_last_after_cancel()
    {
        Bench b("cart=wonderwitch");
        const Bytes image = random_bytes(2 * BLOCK, 23);
        QCOMPARE(b.ask(flash_start(0x02, 1022, 2)), ONE_ACK);
        QCOMPARE(b.send_block(0, image.data(), false), Bytes(256, ACK));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(b.ask(flash_piece(cmd::flash_data, i, 1, image.data() + BLOCK + i * 64)), ONE_ACK);
        QCOMPARE(b.ask(flash_piece(cmd::flash_last, 10, 1, image.data() + BLOCK + 640)), ONE_ACK);
        const Bytes chip = b.dev.rom();
        QCOMPARE(slice(chip, 0x80000 - 2 * BLOCK, BLOCK), slice(image, 0, BLOCK));
        QCOMPARE(slice(chip, 0x80000 - BLOCK, BLOCK), Bytes(BLOCK, 0xFF));
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 11, 1, image.data())), Bytes({REFUSED}));

        // Stopping at piece 255 of a block that is not the last drops it too.
        QCOMPARE(b.ask(flash_start(0x02, 1022, 2)), ONE_ACK);
        Bytes zeros(BLOCK, 0x00);
        for (int i = 0; i < 255; ++i)
            b.ask(flash_piece(cmd::flash_data, i, 0, zeros.data()));
        QCOMPARE(b.ask(flash_piece(cmd::flash_last, 255, 0, zeros.data())), ONE_ACK);
        QCOMPARE(b.dev.rom(), chip);
    }

    void erase()
    {
        // The erase takes 4000 ms on the device's clock, started at 1000.
        Bench b("cart=wonderwitch,erase_ms=4000");
        b.dev.set_rom(Bytes(0x80000, 0x12));
        b.dev.set_now_ms(1000);
        b.send(P72(cmd::erase, {0x01, 0x00, 0x00}));
        QCOMPARE(b.read(1), Bytes()); // the 2000 ms read time-out passes first
        QCOMPARE(b.dev.now_ms(), int64_t(3000));
        // The answer comes at 1000 + 4000 = 5000 ms, after the second wait.
        QCOMPARE(b.read(1), ONE_ACK);
        QCOMPARE(b.dev.now_ms(), int64_t(5000));
        QCOMPARE(b.dev.rom(), Bytes(0x80000, 0xFF));
        QCOMPARE(describe(b.dev.commands().front()), QString("03 010000"));
    }

    // answer72(0xF0, 2) replaces the next two status answers; the identify reply packet does not
    // use one up. A command given the fault answer does not act.
    void fault_answers()
    {
        Bench b("save=sram:0x8000");
        const Bytes save = b.dev.save();
        b.dev.answer72(0xF0, 2);
        // Reply packets are not status answers: the identify reply is untouched.
        QCOMPARE(b.ask(P72(cmd::identify, {0x01}), 72).size(), size_t(72));
        QCOMPARE(b.ask(set_register(0x0C0002, 0x07)), Bytes({0xF0}));
        QCOMPARE(b.ask(write_save(0x010000, Bytes(64, 0x00))), Bytes({0xF0}));
        QCOMPARE(b.dev.save(), save);
        // Banks 7 and 0 differ, so reading bank 0 afterwards shows the set-register command did
        // not act.
        QVERIFY(b.dev.rom_bank(7) != b.dev.rom_bank(0));
        QCOMPARE(b.stream(read_window(cmd::read_rom, 0x020000, 0x400), 1024), b.dev.rom_bank(0));
        QCOMPARE(b.ask(P72(cmd::session, {0x01})), ONE_ACK);
    }

    // Other acknowledgements: the command still acts, only its answer changes.
    void other_acknowledgements()
    {
        Bench b("save=sram:0x8000");
        // write_save is set to answer with a whole packet, set_register with 0x00.
        b.dev.acknowledge72(cmd::write_save, emu::Device::ACK72_PACKET);
        b.dev.acknowledge72(cmd::set_register, 0x00);
        const Bytes piece = random_bytes(64, 3);
        QCOMPARE(b.ask(set_register(0x0C0001, 0x00)), Bytes({0x00}));
        const Bytes reply = b.ask(write_save(0x010080, piece), 72);
        QCOMPARE(reply.size(), size_t(72));
        // The packet answer is 0x55, the command and zero fields, with its CRC.
        uint8_t expect[72] = {0x55, cmd::write_save};
        const uint16_t c = xmodem_bitwise(expect, 70);
        expect[70] = uint8_t(c >> 8);
        expect[71] = uint8_t(c);
        QCOMPARE(reply, Bytes(expect, expect + 72));
        QCOMPARE(slice(b.dev.save(), 0x80, 64), piece);
        QCOMPARE(b.ask(P72(cmd::session, {0x01})), ONE_ACK);
        // A refusal fault still wins.
        b.dev.answer72(REFUSED, 1);
        QCOMPARE(b.ask(write_save(0x010000, Bytes(64, 0x00))), Bytes({REFUSED}));
        QVERIFY(slice(b.dev.save(), 0, 64) != Bytes(64, 0x00));
        // The refused write answered with one byte, not a packet, and nothing else waits.
        QCOMPARE(b.queued(), DWORD(0));
    }

    void fault_flash_answers()
    {
        Bench b("cart=wonderwitch");
        const Bytes image = random_bytes(BLOCK, 29);
        // The refused start opens no session, so the following data piece is refused too.
        b.dev.answer72(REFUSED, 1);
        QCOMPARE(b.ask(flash_start(0x02, 1023, 1)), Bytes({REFUSED}));
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 0, 0, image.data())), Bytes({REFUSED})); // no session
        QCOMPARE(b.ask(flash_start(0x02, 1023, 1)), ONE_ACK);
        // A refused piece is not kept: its resend brings the data.
        Bytes zeros(64, 0x00);
        b.dev.answer72(0xF0, 1);
        QCOMPARE(b.ask(flash_piece(cmd::flash_data, 0, 0, zeros.data())), Bytes({0xF0}));
        // The block is the last, so piece 255 goes as flash_last and ends the session.
        QCOMPARE(b.send_block(0, image.data(), true), Bytes(256, ACK));
        QCOMPARE(slice(b.dev.rom(), 0x80000 - BLOCK, BLOCK), image);

        // An erase refused by the fault erases nothing and answers at once.
        b.dev.answer72(REFUSED, 1);
        b.send(P72(cmd::erase, {0x01, 0x00, 0x00}));
        // The refusal comes on the first read, without the erase wait.
        QCOMPARE(b.read(1), Bytes({REFUSED}));
        QCOMPARE(slice(b.dev.rom(), 0x80000 - BLOCK, BLOCK), image);
    }

    void fault_stream_stops()
    {
        Bench b;
        // The reply stream stops after 100 packets (7200 bytes); the read returns them at the
        // time-out, and the next request is served in full.
        b.dev.stop_stream_after(100);
        b.send(read_window(cmd::read_rom, 0x020000, 0x400));
        QCOMPARE(b.read(1024 * 72).size(), size_t(100 * 72));
        QCOMPARE(b.stream(read_window(cmd::read_rom, 0x020000, 0x400), 1024), b.dev.rom_bank(0));
    }

    void fault_short_write()
    {
        Bench b;
        P72 session(cmd::session, {0x01});
        // As the counts show, the second write passes only 30 bytes.
        b.dev.short_write(2, 30);
        QCOMPARE(b.send(session), DWORD(72));
        QCOMPARE(b.read(1), ONE_ACK);
        QCOMPARE(b.send(session), DWORD(30));
        QCOMPARE(b.read(1), Bytes());
        QCOMPARE(b.dev.command_count(), 1);
        // The 30 bytes that got through wait in the framing until a purge.
        QCOMPARE(FT_Purge(b.h, FT_PURGE_TX), FT_STATUS(FT_OK));
        QCOMPARE(b.send(session), DWORD(72));
        QCOMPARE(b.read(1), ONE_ACK);
    }

    void fault_silence_short_unplug()
    {
        {
            // The inner scope closes and uninstalls this bench before the next one is installed.
            Bench b;
            // The first reply loses 10 bytes: 72 - 10 = 62 arrive.
            b.dev.short_reply(1, 10);
            // After the second command the device is gone, and a read fails with FT_IO_ERROR.
            b.dev.unplug_after_command(2);
            QCOMPARE(b.ask(P72(cmd::identify, {0x01}), 72).size(), size_t(62));
            QCOMPARE(b.ask(P72(cmd::session, {0x01})), ONE_ACK);
            uint8_t byte;
            DWORD n = 0;
            QCOMPARE(FT_Read(b.h, &byte, 1, &n), FT_STATUS(FT_IO_ERROR));
        }

        Bench quiet;
        // From the second command on there are no answers, though the command is still counted.
        quiet.dev.silence_from_command(2);
        QCOMPARE(quiet.ask(P72(cmd::session, {0x01})), ONE_ACK);
        QCOMPARE(quiet.ask(P72(cmd::session, {0x01})), Bytes());
        QCOMPARE(quiet.dev.command_count(), 2);
    }

    void fail_flash_writes()
    {
        Bench b("cart=wonderwitch");
        const Bytes image = random_bytes(2 * BLOCK, 31);
        // With a count of 1, every piece is still acknowledged, yet the session's first block
        // stays 0xFF and only the second reaches the chip.
        b.dev.fail_flash_writes(1);
        QCOMPARE(b.ask(flash_start(0x02, 1022, 2)), ONE_ACK);
        QCOMPARE(b.send_block(0, image.data(), false), Bytes(256, ACK));
        QCOMPARE(b.send_block(1, image.data() + BLOCK, true), Bytes(256, ACK));
        QCOMPARE(slice(b.dev.rom(), 0x80000 - 2 * BLOCK, BLOCK), Bytes(BLOCK, 0xFF));
        QCOMPARE(slice(b.dev.rom(), 0x80000 - BLOCK, BLOCK), slice(image, BLOCK, BLOCK));
    }

    void paced_link_at_500000_baud()
    {
        Bench b("link=paced");
        QCOMPARE(FT_SetBaudRate(b.h, 500000), FT_STATUS(FT_OK));
        // 128 packets are 9,216 bytes: 184 ms at 500,000 baud (92 ms at 1,000,000).
        QElapsedTimer clock;
        clock.start();
        Bytes data = b.stream(read_window(cmd::read_rom, 0x020000, 128), 128);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(data, slice(b.dev.rom_bank(0), 0, 128 * 64));
        // Only a lower bound, set 4 ms under the 184 ms the bytes need at this rate.
        QVERIFY2(elapsed >= 180, qPrintable(QString::number(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestEmulator72)

#include "test_emulator_72.moc"
