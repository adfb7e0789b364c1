// "Read FLASH", "Read RAM" and "Write RAM" of quillow119 end to end: window,
// workers, 72-byte packets, port and the emulated reader.
#include <cstring>
#include <functional>
#include <memory>

#include <QFile>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "data_support.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"
#include "write_ram_thread.h"

namespace {

// One bank spans 64 KiB: each bank selection covers this many bytes, and each streamed read is at
// most this long.
const int BANK = 0x10000;

// Which transfer a table row runs.
enum Transfer { READ_FLASH, READ_RAM, WRITE_RAM };

// Builds an emulated cartridge with firmware 0x0119, a ROM of rom_size bytes and a save of the
// given kind and size, which by default is 32 KiB of SRAM.
emu::Config cart(int rom_size, emu::SaveKind kind = emu::SaveKind::Sram, int save_bytes = 0x8000)
{
    emu::Config config;
    config.firmware = 0x0119;
    config.cart = emu::CartKind::Rom;
    config.rom_size = uint32_t(rom_size);
    config.save_kind = kind;
    config.save_bytes = uint32_t(save_bytes);
    return config;
}

// "0A 0C0002=252", "06 020000*1024", "0C 010040": one short text per
// 72-byte command.
QString describe72(const emu::Device::Command &c)
{
    const uint8_t *b = c.bytes;
    // The address is bytes 3 to 5, high byte first.
    const unsigned address = unsigned(b[3]) << 16 | unsigned(b[4]) << 8 | b[5];
    switch (b[1]) {
    case 0x0A:
        // Command 0x0A shows the value in byte 6, such as "0A 0C0002=252" for selecting ROM bank
        // 252.
        return QString::asprintf("0A %06X=%d", address, b[6]);
    case 0x06:
    case 0x0B:
        // Streamed reads 0x06 and 0x0B carry a 16-bit piece count in bytes 6 and 7, high byte
        // first; 0x0400 shows as "*1024".
        return QString::asprintf("%02X %06X*%d", b[1], address, b[6] << 8 | b[7]);
    case 0x0C:
        return QString::asprintf("0C %06X", address);
    default:
        // Every other command shows only its code, such as "09" for the session and "04" for
        // identify.
        return QString::asprintf("%02X", b[1]);
    }
}

QStringList commands72(EmulatedReader &reader, int from)
{
    QStringList out;
    for (const emu::Device::Command &c : commands_since(reader.device(), from)) {
        // A single command of the wrong length replaces the whole list, so the comparison in the
        // caller fails with a readable reason.
        if (c.length != 72)
            return {"not a 72-byte packet"};
        out << describe72(c);
    }
    return out;
}

// The commands that read size bytes from first_bank upward.
QStringList bank_reads(bool rom, int first_bank, int size)
{
    QStringList out;
    for (int done = 0, bank = first_bank; done < size; done += BANK, ++bank) {
        out << QString::asprintf("0A 0C000%d=%d", rom ? 2 : 1, bank);
        out << QString::asprintf("%s*%d", rom ? "06 020000" : "0B 010000", qMin(BANK, size - done) / 64);
    }
    return out;
}

// The commands that write length bytes into save bank 0 upward.
QStringList piece_writes(int length)
{
    // Each 64-byte piece is one write at 0x010000 plus its offset in the bank, with a bank
    // selection before the first piece of each bank. For example, a length of 0x10040 gives select
    // 0, writes 010000 to 01FFC0, select 1, then 010000. A trailing partial piece still gets its
    // own write.
    QStringList out;
    for (int offset = 0; offset < length; offset += 64) {
        if (offset % BANK == 0)
            out << QString::asprintf("0A 0C0001=%d", offset / BANK);
        out << QString::asprintf("0C %06X", 0x010000 + offset % BANK);
    }
    return out;
}

QByteArray rom_of(EmulatedReader &reader, int rom_size)
{
    QByteArray out;
    // The ROM sits in the top banks: 0x80000 bytes is 8 banks, so banks 248 to 255 are joined in
    // order.
    for (int bank = 256 - rom_size / BANK; bank < 256; ++bank)
        out += bytes_of(reader->rom_bank(bank));
    return out;
}

WorkerThread *worker_of(Gui &gui, int transfer)
{
    switch (transfer) {
    case READ_FLASH:
        return gui.read_flash_thread;
    case READ_RAM:
        return gui.read_ram_thread;
    default:
        return gui.write_ram_thread;
    }
}

// Answers the dialog with path and presses the transfer's button.
void press(Gui &gui, int transfer, const QString &path)
{
    // The answer must be queued before the button is pressed, because pressing it opens the
    // dialog.
    answer_file_dialog(path);
    switch (transfer) {
    case READ_FLASH:
        gui.read_flash();
        break;
    case READ_RAM:
        gui.read_ram();
        break;
    default:
        gui.write_ram();
        break;
    }
}

// press(), then waits for the run to end.
bool run(Gui &gui, int transfer, const QString &path)
{
    press(gui, transfer, path);
    return wait_for_run(gui, worker_of(gui, transfer));
}

// The window's console entries from `from` on, as many at the end as texts
// render to.
QStringList log_tail(const Gui &gui, int from, const QStringList &texts)
{
    // n counts rendered lines rather than texts, and qMax keeps the slice valid when the console
    // holds fewer lines than that.
    const int n = rendered(texts).size();
    const QStringList lines = lines_since(gui, from);
    return lines.mid(qMax(0, lines.size() - n));
}

// Progress after every 64-byte piece, then the final report.
bool progress_by_pieces(const QSignalSpy &progress, int size)
{
    // Pieces round up. For a size of 10033 there are 157 reports, 64, 128 and so on up to 10033,
    // each paired with the total, followed by a final (10033, 10033), which makes 158 signals in
    // all.
    const int pieces = (size + 63) / 64;
    if (progress.size() != pieces + 1)
        return false;
    for (int k = 0; k < pieces; ++k) {
        if (progress.at(k) != QList<QVariant>({qMin((k + 1) * 64, size), size}))
            return false;
    }
    return progress.last() == QList<QVariant>({size, size});
}

} // namespace

class Q119TransferTest : public QObject
{
    Q_OBJECT

private slots:
    void rom_detected_data();
    void rom_detected();
    void chosen_values_send_no_identify_data();
    void chosen_values_send_no_identify();
    void save_detected_data();
    void save_detected();
    void dump_disk_full_data();
    void dump_disk_full();
    void rom_run_fails_data();
    void rom_run_fails();
    void write_ram_data();
    void write_ram();
    void write_ram_file_too_short();
    void write_ram_fails_data();
    void write_ram_fails();
    void refused_data();
    void refused();
    void cancel_data();
    void cancel();
    void existing_dump_kept_until_success_data();
    void existing_dump_kept_until_success();
    void round_trip_data();
    void round_trip();
};

void Q119TransferTest::rom_detected_data()
{
    // The footer code sets the ROM size: 2, 5 and 7 give 0x80000, 0x300000 and 0x600000.
    QTest::addColumn<int>("code"); // -1: the footer the emulator made
    QTest::addColumn<int>("rom_size");
    QTest::newRow("4 Mbit") << 2 << 0x80000;
    QTest::newRow("24 Mbit") << 5 << 0x300000;
    QTest::newRow("48 Mbit") << 7 << 0x600000;
    QTest::newRow("128 Mbit sample, footer as made") << -1 << 0x1000000;
}

// AUTO DETECT: the size from the identify reply, banks 256 - n to 255, the
// image byte for byte, progress after every piece.
void Q119TransferTest::rom_detected()
{
    QFETCH(int, code);
    QFETCH(int, rom_size);
    EmulatedReader reader(cart(rom_size));
    if (code >= 0)
        set_footer_codes(reader, uint8_t(code), 0x02);
    Gui gui;
    QTemporaryDir dir;
    // The name has no extension, and Read FLASH appends ".ws".
    const QString target = dir.filePath("game");

    QSignalSpy progress(gui.read_flash_thread, &WorkerThread::set_progress);
    const int from = line_count(gui);
    const int sent = reader->command_count();
    QVERIFY(run(gui, READ_FLASH, target));

    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from FLASH to file:\n" + target + ".ws", ">Success!", rule()}));
    const QByteArray image = file_bytes(target + ".ws");
    QCOMPARE(image.size(), rom_size);
    // Comparing against both the top-bank join and the emulator's whole ROM checks that the dump
    // is the ROM's top rom_size bytes in bank order.
    QVERIFY(image == rom_of(reader, rom_size));
    QVERIFY(image == bytes_of(reader->rom()));
    QCOMPARE(commands72(reader, sent),
             QStringList({"09", "04"}) + bank_reads(true, 256 - rom_size / BANK, rom_size));
    QVERIFY(progress_by_pieces(progress, rom_size));
    // The panel keeps AUTO DETECT for the next run.
    QCOMPARE(gui.settings->rom_size, 0);
    check_left_clean(gui, reader, target + ".ws");
}

void Q119TransferTest::chosen_values_send_no_identify_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<int>("rom_index");
    QTest::addColumn<int>("size_index");
    QTest::addColumn<QStringList>("commands");
    // Rom index 1 reads 0x40000, banks 252 to 255, and index 9 reads all 256 banks. Size index 1
    // is 8 KiB, which is one select followed by 128 pieces.
    QTest::newRow("Read FLASH 2 Mb") << int(READ_FLASH) << 1 << 0 << bank_reads(true, 252, 0x40000);
    QTest::newRow("Read FLASH 128 Mb") << int(READ_FLASH) << 9 << 0 << bank_reads(true, 0, 0x1000000);
    QTest::newRow("Read RAM SRAM 64 Kb") << int(READ_RAM) << 0 << 1 << bank_reads(false, 0, 0x2000);
    QTest::newRow("Write RAM SRAM 64 Kb") << int(WRITE_RAM) << 0 << 1 << piece_writes(0x2000);
}

// Chosen values are not detected: the session is followed by the first bank
// selection, and the cartridge's codes (which say otherwise) are ignored.
void Q119TransferTest::chosen_values_send_no_identify()
{
    QFETCH(int, transfer);
    QFETCH(int, rom_index);
    QFETCH(int, size_index);
    QFETCH(QStringList, commands);
    EmulatedReader reader(cart(0x1000000, emu::SaveKind::Sram, 0x8000));
    // These codes would give a 4 Mbit ROM and an EEPROM save, so every command must come from the
    // chosen values instead.
    set_footer_codes(reader, 2, 0x10);
    Gui gui;
    gui.settings->setRomSize(rom_index);
    gui.settings->setFlashSize(size_index);
    gui.settings->setRamType(1);
    QTemporaryDir dir;
    const QString path = dir.filePath("data.sav");
    const QByteArray data = bytes_of(random_bytes(0x2000, 7));
    if (transfer == WRITE_RAM)
        QVERIFY(write_file(path, data));

    const int from = line_count(gui);
    const int sent = reader->command_count();
    QVERIFY(run(gui, transfer, path));

    QCOMPARE(log_tail(gui, from, {">Success!", rule()}), rendered({">Success!", rule()}));
    QCOMPARE(commands72(reader, sent), QStringList({"09"}) + commands);
    if (transfer == WRITE_RAM)
        QVERIFY(bytes_of(reader->save()).left(0x2000) == data);
    else if (transfer == READ_RAM)
        QVERIFY(file_bytes(path) == bytes_of(reader->save()).left(0x2000));
    else
        QCOMPARE(file_bytes(dir.filePath("data.sav.ws")).size(), rom_index == 1 ? 0x40000 : 0x1000000);
    // check_idle expects nothing left open or running after the run.
    check_idle(gui, reader);
}

void Q119TransferTest::save_detected_data()
{
    QTest::addColumn<int>("type_index");
    QTest::addColumn<int>("size_index");
    QTest::addColumn<int>("save_bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("result"); // empty: `moved` bytes are read
    QTest::addColumn<int>("moved");
    QTest::addColumn<QStringList>("commands");
    const QStringList identify{"09", "04"};
    // Code 0x02 gives 32 KiB of SRAM and 0x03 gives 128 KiB. Each is read from bank 0 up.
    QTest::newRow("0x02 SRAM 32 KiB") << 0 << 0 << 0x8000 << 0x02 << QString() << 0x8000
                                     << identify + bank_reads(false, 0, 0x8000);
    QTest::newRow("0x03 SRAM 128 KiB") << 0 << 0 << 0x20000 << 0x03 << QString() << 0x20000
                                      << identify + bank_reads(false, 0, 0x20000);
    // An EEPROM code and an unknown code both stop after identify, with no bank selected.
    QTest::newRow("0x10 EEPROM") << 0 << 0 << 128 << 0x10 << ">Not support eep save." << 0 << identify;
    QTest::newRow("0x05 no size") << 0 << 0 << 0x80000 << 0x05 << ">Bad file size." << 0 << identify;
    // With SRAM chosen, code 0x10 still supplies the size: 128 bytes, read as two pieces.
    QTest::newRow("SRAM chosen, 0x10") << 1 << 0 << 128 << 0x10 << QString() << 128
                                      << identify + QStringList({"0A 0C0001=0", "0B 010000*2"});
    // A chosen size does not spare the type's detection.
    QTest::newRow("64 Kb chosen, 0x03 SRAM") << 0 << 1 << 0x20000 << 0x03 << QString() << 0x2000
                                            << identify + bank_reads(false, 0, 0x2000);
    QTest::newRow("64 Kb chosen, 0x10 EEPROM")
        << 0 << 1 << 128 << 0x10 << ">Not support eep save." << 0 << identify;
}

// "Read RAM" with type or size AUTO DETECT takes them from the save code; a
// chosen type or size stays; an EEPROM or unknown save leaves the file
// empty.
void Q119TransferTest::save_detected()
{
    QFETCH(int, type_index);
    QFETCH(int, size_index);
    QFETCH(int, save_bytes);
    QFETCH(int, code);
    QFETCH(QString, result);
    QFETCH(int, moved);
    QFETCH(QStringList, commands);
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, save_bytes));
    set_footer_codes(reader, 2, uint8_t(code));
    Gui gui;
    gui.settings->setRamType(type_index);
    gui.settings->setFlashSize(size_index);
    // The chosen size is captured before the run, so the check further down shows that detection
    // does not write its result back to the panel.
    const int chosen_size = gui.settings->save_size;
    QTemporaryDir dir;
    const QString target = dir.filePath("cart.sav");

    QSignalSpy progress(gui.read_ram_thread, &WorkerThread::set_progress);
    const int from = line_count(gui);
    const int sent = reader->command_count();
    QVERIFY(run(gui, READ_RAM, target));

    QCOMPARE(commands72(reader, sent), commands);
    if (result.isEmpty()) {
        QCOMPARE(lines_since(gui, from),
                 rendered({"Reading data from RAM to file:\n" + target, ">Success!", rule()}));
        QVERIFY(file_bytes(target) == bytes_of(reader->save()).left(moved));
        QVERIFY(progress_by_pieces(progress, moved));
    } else {
        QCOMPARE(lines_since(gui, from),
                 rendered({"Reading data from RAM to file:\n" + target, result, rule()}));
        // A refused save still leaves the named file behind, but empty, and no progress is
        // reported.
        QCOMPARE(file_bytes(target).size(), 0);
        QCOMPARE(progress.size(), 0);
    }
    QCOMPARE(gui.settings->save_size, chosen_size);
    QCOMPARE(gui.settings->ram_type, type_index);
    check_left_clean(gui, reader, target);
}

void Q119TransferTest::dump_disk_full_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("commands"); // the first bank's read and no more
    QTest::newRow("Read FLASH") << int(READ_FLASH) << "full.ws"
                                << QStringList({"09", "04"}) + bank_reads(true, 248, BANK);
    QTest::newRow("Read RAM") << int(READ_RAM) << "full.sav"
                              << QStringList({"09", "04"}) + bank_reads(false, 0, BANK);
}

// A dump that the disk cannot take ends at the piece that did not fit, with
// -3; the new file holds what the disk took.
void Q119TransferTest::dump_disk_full()
{
    QFETCH(int, transfer);
    QFETCH(QString, name);
    QFETCH(QStringList, commands);
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, 0x20000));
    set_footer_codes(reader, 2, 0x03);
    Gui gui;
    QTemporaryDir dir;
    const QString target = dir.filePath(name);
    // 10000 is not a multiple of 64 (156 pieces plus 16 bytes), so the piece that does not fit is
    // partly written.
    const int room = 10000;

    const int from = line_count(gui);
    const int sent = reader->command_count();
    {
        // The limit is scoped to the run, so the file checks afterwards are not constrained by it.
        FileSizeLimit full(room);
        QVERIFY(run(gui, transfer, target));
    }

    const QString what = transfer == READ_FLASH ? "FLASH" : "RAM";
    QCOMPARE(lines_since(gui, from), rendered({"Reading data from " + what + " to file:\n" + target,
                                               ">File write error.", rule()}));
    QCOMPARE(commands72(reader, sent), commands);
    const QByteArray source = transfer == READ_FLASH ? rom_of(reader, 0x80000) : bytes_of(reader->save());
    // The file holds exactly the first 10000 bytes of the source.
    QVERIFY(file_bytes(target) == source.left(room));
    check_left_clean(gui, reader, target);
}

void Q119TransferTest::rom_run_fails_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("silent_from");     // 0: the device answers
    QTest::addColumn<int>("stop_in_bank");    // -1: every stream whole
    QTest::addColumn<QString>("result");      // empty: the rule alone
    QTest::addColumn<int>("file_size");
    // Silence starts at the second command, so the session is answered but identify is not.
    QTest::newRow("no identify reply") << 2 << 2 << -1 << QString() << 0;
    // ROM codes 0 and 10 give no size, so the run stops before any bank is read.
    QTest::newRow("ROM code 0") << 0 << 0 << -1 << ">Bad file size." << 0;
    QTest::newRow("ROM code 10") << 10 << 0 << -1 << ">Bad file size." << 0;
    // A stream stopped after 100 pieces leaves 6400 bytes of the bank in the file, after any whole
    // banks that came before.
    QTest::newRow("stream stops in the first bank") << 2 << 0 << 0 << QString() << 6400;
    QTest::newRow("stream stops in the third bank") << 2 << 0 << 2 << QString() << 2 * BANK + 6400;
}

// A run that cannot read the ROM keeps what arrived, claims no success and
// leaves nothing open.
void Q119TransferTest::rom_run_fails()
{
    QFETCH(int, code);
    QFETCH(int, silent_from);
    QFETCH(int, stop_in_bank);
    QFETCH(QString, result);
    QFETCH(int, file_size);
    EmulatedReader reader(cart(0x80000));
    set_footer_codes(reader, uint8_t(code), 0x02);
    Gui gui;
    QTemporaryDir dir;
    const QString target = dir.filePath("game.ws");
    if (silent_from)
        reader->silence_from_command(reader->command_count() + silent_from);
    if (stop_in_bank == 0)
        reader->stop_stream_after(100);
    // Armed on the worker thread once the banks before have been read.
    QMetaObject::Connection arm;
    // A direct connection runs the lambda on the worker thread inside set_progress, before the
    // next piece is read. When done reaches stop_in_bank full banks, the next bank's stream is cut
    // after 100 pieces.
    if (stop_in_bank > 0) {
        EmulatedReader *r = &reader;
        arm = connect(gui.read_flash_thread, &WorkerThread::set_progress, gui.read_flash_thread,
                      [r, stop_in_bank](int done) {
                          if (done == stop_in_bank * BANK)
                              (*r)->stop_stream_after(100);
                      },
                      Qt::DirectConnection);
    }

    const int from = line_count(gui);
    QVERIFY(run(gui, READ_FLASH, target));
    // Disconnecting keeps the lambda and its pointer to the reader from outliving the run.
    disconnect(arm);

    QStringList lines{"Reading data from FLASH to file:\n" + target};
    if (!result.isEmpty())
        lines << result;
    // The console ends with the rule alone when no result line is given.
    QCOMPARE(lines_since(gui, from), rendered(lines << rule()));
    const QByteArray image = file_bytes(target);
    QCOMPARE(image.size(), file_size);
    QVERIFY(image == rom_of(reader, 0x80000).left(file_size));
    check_left_clean(gui, reader, target);
}

void Q119TransferTest::write_ram_data()
{
    QTest::addColumn<int>("type_index");
    QTest::addColumn<int>("size_index");
    QTest::addColumn<int>("save_bytes");
    QTest::addColumn<int>("file_length");
    QTest::addColumn<int>("written"); // bytes of the file that reach the save
    // A chosen 8 KiB limits the write to 0x2000 bytes of a 10000-byte file.
    QTest::newRow("SRAM, 64 Kb chosen, longer file") << 1 << 1 << 0x8000 << 10000 << 0x2000;
    // The cartridge's SRAM code gives the type; the chosen size is written.
    QTest::newRow("type detected, 64 Kb chosen") << 0 << 1 << 0x20000 << 10000 << 0x2000;
    QTest::newRow("detected 32 KiB, 8 KiB file") << 0 << 0 << 0x8000 << 0x2000 << 0x2000;
    // A length of 10033 ends 49 bytes into a piece.
    QTest::newRow("detected 32 KiB, file ends inside a piece") << 0 << 0 << 0x8000 << 10033 << 10033;
    QTest::newRow("detected 128 KiB, file ends inside the second bank")
        << 0 << 0 << 0x20000 << BANK + 100 << BANK + 100;
}

// The file's first `written` bytes go into the save from its start, one
// piece per packet; every byte of the save behind them stays as it was.
void Q119TransferTest::write_ram()
{
    QFETCH(int, type_index);
    QFETCH(int, size_index);
    QFETCH(int, save_bytes);
    QFETCH(int, file_length);
    QFETCH(int, written);
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, save_bytes));
    // Code 0x02 gives 32 KiB and 0x03 gives 128 KiB, matching the save sizes above.
    set_footer_codes(reader, 2, save_bytes == 0x8000 ? 0x02 : 0x03);
    const QByteArray before = bytes_of(reader->save());
    Gui gui;
    gui.settings->setRamType(type_index);
    gui.settings->setFlashSize(size_index);
    QTemporaryDir dir;
    const QString source = dir.filePath("fresh.bin");
    const QByteArray data = bytes_of(random_bytes(size_t(file_length), 11));
    QVERIFY(write_file(source, data));

    QSignalSpy progress(gui.write_ram_thread, &WorkerThread::set_progress);
    const int from = line_count(gui);
    const int sent = reader->command_count();
    QVERIFY(run(gui, WRITE_RAM, source));

    // "Save size" reports the file's length, even when only part of the file is written.
    QCOMPARE(lines_since(gui, from),
             rendered({"Writing data to RAM from file:\n" + source,
                       "Save size: " + QString::number(file_length) + "B", ">Success!", rule()}));
    const QByteArray after = bytes_of(reader->save());
    QVERIFY(after.left(written) == data.left(written));
    // Every byte past the written part must keep its old value.
    QVERIFY(after.mid(written) == before.mid(written));

    QStringList expected{"09"};
    // Identify is sent only when the type or the size is AUTO DETECT.
    if (type_index == 0 || size_index == 0)
        expected << "04";
    const QStringList writes = piece_writes(written);
    if (written % 64) {
        // The bank that holds the file's end is read up to its last piece
        // before it is written.
        const int last_bank = written / BANK;
        // Trace for BANK + 100: the writes are select 0, 1024 pieces, select 1 and 2 pieces, so at
        // is 1025. The read "0B 010000*2" ((100 + 63) / 64) is placed after "select 1". For 10033
        // the read is *157 and follows "select 0".
        const int at = writes.indexOf(QString::asprintf("0A 0C0001=%d", last_bank));
        expected << writes.mid(0, at + 1)
                 << QString::asprintf("0B 010000*%d", (written % BANK + 63) / 64)
                 << writes.mid(at + 1);
    } else {
        expected << writes;
    }
    QCOMPARE(commands72(reader, sent), expected);
    QVERIFY(progress_by_pieces(progress, written));
    check_left_clean(gui, reader, source);
}

// A file shorter than a chosen size is refused before the device hears of it.
void Q119TransferTest::write_ram_file_too_short()
{
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, 0x8000));
    const QByteArray before = bytes_of(reader->save());
    Gui gui;
    // Size index 2 asks for more than the 8 KiB file holds.
    gui.settings->setFlashSize(2);
    QTemporaryDir dir;
    const QString source = dir.filePath("short.sav");
    QVERIFY(write_file(source, bytes_of(random_bytes(0x2000, 5))));

    const int from = line_count(gui);
    const int sent = reader->command_count();
    answer_file_dialog(source);
    // write_ram is called without run(), because no worker is expected to start.
    gui.write_ram();
    QCOMPARE(lines_since(gui, from), rendered({">Bad file size.", rule()}));
    QVERIFY(!gui.write_ram_thread->isRunning());
    // No command reached the device and the save is unchanged.
    QCOMPARE(reader->command_count(), sent);
    QVERIFY(bytes_of(reader->save()) == before);
    check_left_clean(gui, reader, source);
}

void Q119TransferTest::write_ram_fails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("file_length");
    QTest::addColumn<int>("accepted"); // pieces counted as taken before it
    QTest::addColumn<QString>("result"); // empty: the rule alone
    const QString send = ">Error sending data to device.";
    const int whole = 0x20000;
    // accepted counts the pieces taken before the fault. Silence from the first piece means none
    // are.
    QTest::newRow("silent from the first piece") << "silent" << whole << 0 << send;
    QTest::newRow("silent from the third piece") << "silent" << whole << 2 << send;
    QTest::newRow("third piece refused") << "refused" << whole << 2 << send;
    // The reader answers all the same, yet the piece did not go out whole.
    QTest::newRow("third piece not sent whole") << "short" << whole << 2 << send;
    QTest::newRow("reply packet to the third piece cut short") << "cut reply" << whole << 2 << send;
    // 1024 accepted pieces means the whole first bank was written before the file gave out.
    QTest::newRow("file shrinks before the second bank") << "shrinks" << whole << 1024 << ">File read error.";
    // The file ends 100 bytes into bank 1, and that bank's read-back stops, so the run ends with
    // the rule alone.
    QTest::newRow("no read-back of the bank the file ends in")
        << "read stops" << BANK + 100 << 1024 << QString();
    // The size is chosen but the type is detected as EEPROM, so no piece is sent.
    QTest::newRow("EEPROM detected, 64 Kb chosen") << "eeprom" << whole << 0 << ">Not support eep save.";
}

// The write ends at the first piece the device does not take (within one
// receive window, not one per piece), or where the file gives out, and
// sends nothing after it; progress reports only the pieces taken.
void Q119TransferTest::write_ram_fails()
{
    QFETCH(QString, fault);
    QFETCH(int, file_length);
    QFETCH(int, accepted);
    QFETCH(QString, result);
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, 0x20000));
    // Code 0x03 gives 128 KiB of SRAM and 0x10 gives EEPROM.
    set_footer_codes(reader, 2, fault == "eeprom" ? 0x10 : 0x03);
    const QByteArray before = bytes_of(reader->save());
    Gui gui;
    if (fault == "eeprom")
        gui.settings->setFlashSize(1); // the type stays AUTO DETECT
    QTemporaryDir dir;
    const QString source = dir.filePath("fresh.sav");
    const QByteArray data = bytes_of(random_bytes(size_t(file_length), 13));
    QVERIFY(write_file(source, data));

    // Session, identify and bank 0 come before the pieces.
    const int first_piece = reader->command_count() + 4;
    // Silence begins at the piece numbered accepted, counting from 0.
    if (fault == "silent")
        reader->silence_from_command(first_piece + accepted);
    if (fault == "cut reply") {
        // Write replies become whole packets, so the reply to the failing piece can be cut to 10
        // bytes.
        reader->acknowledge72(emu::cmd72::write_save, emu::Device::ACK72_PACKET);
        reader->short_reply(first_piece + accepted, 10);
    }
    // Only the read-back of the bank the file ends in is affected: its stream stops after one
    // piece.
    if (fault == "read stops")
        reader->stop_stream_after(1);
    // The other faults strike once the pieces before have been answered, on
    // the worker thread.
    std::function<void()> strike;
    EmulatedReader *r = &reader;
    // The next reply is the refusal status 0x0F.
    if (fault == "refused")
        strike = [r]() { (*r)->answer72(0x0F, 1); };
    // The next write is cut to 40 bytes, and a stray 0xAA makes the reader appear to answer.
    if (fault == "short")
        strike = [r]() {
            (*r)->short_write(1, 40);
            (*r)->stray_byte(0xAA);
        };
    // Shrinking the file to BANK + 10 once the first bank is written makes the worker's read of
    // the second bank fail.
    if (fault == "shrinks")
        strike = [source]() { QFile::resize(source, BANK + 10); };
    QMetaObject::Connection arm;
    if (strike) {
        // The strike fires when progress reaches accepted pieces, on the worker thread, before the
        // next piece goes out.
        arm = connect(gui.write_ram_thread, &WorkerThread::set_progress, gui.write_ram_thread,
                      [strike, accepted](int done) {
                          if (done == accepted * 64)
                              strike();
                      },
                      Qt::DirectConnection);
    }

    QSignalSpy progress(gui.write_ram_thread, &WorkerThread::set_progress);
    const int64_t t0 = reader->now_ms();
    const int from = line_count(gui);
    const int sent = reader->command_count();
    QVERIFY(run(gui, WRITE_RAM, source));
    disconnect(arm);

    QStringList lines{"Writing data to RAM from file:\n" + source,
                      "Save size: " + QString::number(file_length) + "B"};
    if (!result.isEmpty())
        lines << result;
    QCOMPARE(lines_since(gui, from), rendered(lines << rule()));
    // Under 5000 ms on the reader's clock means at most one 3 to 4 second receive window was
    // spent, not one per piece.
    QVERIFY2(reader->now_ms() - t0 < 5000, qPrintable(QString::number(reader->now_ms() - t0)));
    QStringList expected{"09", "04"};
    if (fault == "shrinks") {
        // After the first bank's pieces, only the selection of bank 1 goes out before the file
        // read fails.
        expected << piece_writes(64 * accepted) << "0A 0C0001=1";
    } else if (fault == "read stops") {
        expected << piece_writes(64 * accepted) << "0A 0C0001=1" << "0B 010000*2";
    } else if (fault != "eeprom") {
        // Pieces up to and including the failing one are sent, and nothing after it.
        expected << piece_writes(64 * (accepted + 1));
        if (fault == "short")
            expected.removeLast(); // a cut packet is dropped unseen
    }
    QCOMPARE(commands72(reader, sent), expected);
    // Unlike a successful run, there is no final report: one signal per piece taken, each with the
    // file's length as total.
    QCOMPARE(progress.size(), accepted);
    if (accepted)
        QCOMPARE(progress.last(), QList<QVariant>({64 * accepted, file_length}));
    // A piece whose answer was lost on the way did reach the save.
    const int in_save = 64 * (fault == "cut reply" ? accepted + 1 : accepted);
    const QByteArray after = bytes_of(reader->save());
    QVERIFY(after.left(in_save) == data.left(in_save));
    QVERIFY(after.mid(in_save) == before.mid(in_save));
    check_left_clean(gui, reader, source);
}

void Q119TransferTest::refused_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("lines"); // "%1" stands for the file name
    // A missing device logs no header line, only the error and the rule.
    const QStringList device{">Error opening device.", rule()};
    // The reading workers report a file that did not open.
    const QStringList no_file{">Error opening file.", rule()};
    QTest::newRow("Read FLASH, dialog cancelled") << int(READ_FLASH) << "cancel" << QStringList();
    QTest::newRow("Read RAM, dialog cancelled") << int(READ_RAM) << "cancel" << QStringList();
    QTest::newRow("Write RAM, dialog cancelled") << int(WRITE_RAM) << "cancel" << QStringList();
    QTest::newRow("Read FLASH, no device") << int(READ_FLASH) << "unplugged" << device;
    QTest::newRow("Read RAM, no device") << int(READ_RAM) << "unplugged" << device;
    QTest::newRow("Write RAM, no device") << int(WRITE_RAM) << "unplugged" << device;
    QTest::newRow("Read FLASH, file does not open")
        << int(READ_FLASH) << "no file" << QStringList({"Reading data from FLASH to file:\n%1"}) + no_file;
    QTest::newRow("Read RAM, file does not open")
        << int(READ_RAM) << "no file" << QStringList({"Reading data from RAM to file:\n%1"}) + no_file;
    // A FIFO is refused at once, never waited on.
    QTest::newRow("Read FLASH, a FIFO")
        << int(READ_FLASH) << "fifo" << QStringList({"Reading data from FLASH to file:\n%1"}) + no_file;
    QTest::newRow("Read RAM, a FIFO")
        << int(READ_RAM) << "fifo" << QStringList({"Reading data from RAM to file:\n%1"}) + no_file;
    // Write RAM logs no header before its file error.
    QTest::newRow("Write RAM, a FIFO") << int(WRITE_RAM) << "fifo" << no_file;
}

// What stops before the transfer: the device hears nothing, not even the
// session, and nothing stays open.
void Q119TransferTest::refused()
{
    QFETCH(int, transfer);
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    EmulatedReader reader(cart(0x80000));
    Gui gui;
    QTemporaryDir dir;
    QString path = dir.filePath("data.sav");
    if (fault == "cancel")
        path.clear();
    if (fault == "unplugged")
        reader->unplug();
    if (fault == "no file")
        path = "/proc/quillow-dump.sav";
    if (transfer == WRITE_RAM && fault == "unplugged")
        QVERIFY(write_file(path, QByteArray(0x8000, 'x')));
    std::unique_ptr<FifoTrap> fifo;
    if (fault == "fifo") {
        // The FIFO takes the path the worker will open; for Read FLASH that path has ".ws"
        // appended.
        fifo.reset(new FifoTrap(transfer == READ_FLASH ? path + ".ws" : path));
        QVERIFY(fifo->made());
    }

    const int from = line_count(gui);
    const int sent = reader->command_count();
    press(gui, transfer, path);
    // The buttons go back to idle, the worker is awaited for up to 10 s, and pending events are
    // processed so the queued log lines arrive before they are read.
    QTRY_VERIFY(buttons_are(gui, IDLE));
    QVERIFY(wait_for_worker(worker_of(gui, transfer), 10000));
    QCoreApplication::processEvents();

    for (QString &line : lines)
        line.replace("%1", transfer == READ_FLASH ? path + ".ws" : path);
    QCOMPARE(lines_since(gui, from), rendered(lines));
    // The device hears nothing at all, not even the session.
    QCOMPARE(reader->command_count(), sent);
    check_idle(gui, reader);
}

void Q119TransferTest::cancel_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<int>("moved"); // bytes moved before the run stops
    QTest::newRow("Read FLASH: the bank in progress") << int(READ_FLASH) << BANK;
    QTest::newRow("Read RAM: the command in progress") << int(READ_RAM) << BANK;
    // A write stops after the single piece it had sent, while the reads finish the 64 KiB they had
    // started.
    QTest::newRow("Write RAM: the piece in progress") << int(WRITE_RAM) << 64;
}

// Cancel at the first progress report: the run completes what the device is
// sending (a bank, a read command) or the piece it sent, then ends with 15.
void Q119TransferTest::cancel()
{
    QFETCH(int, transfer);
    QFETCH(int, moved);
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, 0x20000));
    set_footer_codes(reader, 2, 0x03);
    const QByteArray save_before = bytes_of(reader->save());
    Gui gui;
    QTemporaryDir dir;
    const QString path = dir.filePath("data.sav");
    const QByteArray data = bytes_of(random_bytes(0x20000, 17));
    if (transfer == WRITE_RAM)
        QVERIFY(write_file(path, data));

    const int from = line_count(gui);
    bool clicked = false;
    {
        // The canceller is scoped to the run. clicked records that the cancel really happened
        // during it.
        CancelAtFirstBlock cancel(gui, worker_of(gui, transfer));
        // A name already ending in ".ws" is used as it stands.
        QVERIFY(run(gui, transfer, transfer == READ_FLASH ? path + ".ws" : path));
        clicked = cancel.clicked;
    }
    QVERIFY(clicked);
    QCOMPARE(log_tail(gui, from, {">Canceled.", rule()}), rendered({">Canceled.", rule()}));
    if (transfer == READ_FLASH) {
        QVERIFY(file_bytes(path + ".ws") == rom_of(reader, 0x80000).left(moved));
    } else if (transfer == READ_RAM) {
        QVERIFY(file_bytes(path) == save_before.left(moved));
    } else {
        const QByteArray after = bytes_of(reader->save());
        QVERIFY(after.left(moved) == data.left(moved));
        QVERIFY(after.mid(moved) == save_before.mid(moved));
    }
    check_left_clean(gui, reader, transfer == READ_FLASH ? path + ".ws" : path);
}

void Q119TransferTest::existing_dump_kept_until_success_data()
{
    QTest::addColumn<int>("transfer");
    QTest::addColumn<QString>("fault"); // "", silent, cancel
    QTest::addColumn<QString>("result"); // empty: the rule alone
    QTest::newRow("Read FLASH, success") << int(READ_FLASH) << "" << ">Success!";
    QTest::newRow("Read FLASH, silent reader") << int(READ_FLASH) << "silent" << QString();
    QTest::newRow("Read FLASH, cancel") << int(READ_FLASH) << "cancel" << ">Canceled.";
    QTest::newRow("Read RAM, success") << int(READ_RAM) << "" << ">Success!";
    QTest::newRow("Read RAM, silent reader") << int(READ_RAM) << "silent" << QString();
    QTest::newRow("Read RAM, cancel") << int(READ_RAM) << "cancel" << ">Canceled.";
}

// A dump onto an existing file replaces it only when the run succeeds; a
// failed or cancelled run leaves the old file byte for byte and nothing
// beside it.
void Q119TransferTest::existing_dump_kept_until_success()
{
    QFETCH(int, transfer);
    QFETCH(QString, fault);
    QFETCH(QString, result);
    EmulatedReader reader(cart(0x80000));
    set_footer_codes(reader, 2, 0x02);
    Gui gui;
    QTemporaryDir dir;
    const QString target = dir.filePath(transfer == READ_FLASH ? "game.ws" : "game.sav");
    // The 3000-byte old file differs from any full dump in both size and content.
    const QByteArray old = bytes_of(random_bytes(3000, 21));
    QVERIFY(write_file(target, old));
    if (fault == "silent")
        reader->silence_from_command(reader->command_count() + 1);

    const int from = line_count(gui);
    {
        // A canceller is created only for the cancel rows, and is scoped to the run.
        std::unique_ptr<CancelAtFirstBlock> cancel;
        if (fault == "cancel")
            cancel.reset(new CancelAtFirstBlock(gui, worker_of(gui, transfer)));
        QVERIFY(run(gui, transfer, target));
    }

    QStringList tail;
    if (!result.isEmpty())
        tail << result;
    tail << rule();
    QCOMPARE(log_tail(gui, from, tail), rendered(tail));
    if (fault.isEmpty())
        QVERIFY(file_bytes(target) == (transfer == READ_FLASH ? rom_of(reader, 0x80000)
                                                              : bytes_of(reader->save())));
    else
        QVERIFY(file_bytes(target) == old);
    // The directory holds only the target, so no side file is left behind after success or
    // failure.
    QCOMPARE(dir_entries(dir.path()), QStringList({QFileInfo(target).fileName()}));
    check_left_clean(gui, reader, target);
}

void Q119TransferTest::round_trip_data()
{
    QTest::addColumn<int>("save_bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("write_reply");      // what the reader answers a written piece
    QTest::addColumn<bool>("packets_elsewhere"); // session and bank selection answered by packets
    const int packet = emu::Device::ACK72_PACKET;
    // Code 0x01 gives an 8 KiB save and 0x04 gives 256 KiB.
    QTest::newRow("64 Kbit") << 0x2000 << 0x01 << 0xAA << false;
    QTest::newRow("2 Mbit") << 0x40000 << 0x04 << 0xAA << false;
    QTest::newRow("2 Mbit, every acknowledgement a packet") << 0x40000 << 0x04 << packet << true;
    // A written piece counts as taken whether it is answered by 0xAA, by a packet or by 0x00.
    QTest::newRow("64 Kbit, pieces answered by packets") << 0x2000 << 0x01 << packet << false;
    QTest::newRow("64 Kbit, pieces answered 0x00") << 0x2000 << 0x01 << 0x00 << false;
}

// Read RAM, Write RAM of other data, Read RAM again, all detected: the files
// and the save agree byte for byte, whichever way the reader acknowledges.
void Q119TransferTest::round_trip()
{
    QFETCH(int, save_bytes);
    QFETCH(int, code);
    QFETCH(int, write_reply);
    QFETCH(bool, packets_elsewhere);
    EmulatedReader reader(cart(0x80000, emu::SaveKind::Sram, save_bytes));
    set_footer_codes(reader, 2, uint8_t(code));
    reader->acknowledge72(emu::cmd72::write_save, write_reply);
    if (packets_elsewhere) {
        reader->acknowledge72(emu::cmd72::session, emu::Device::ACK72_PACKET);
        reader->acknowledge72(emu::cmd72::set_register, emu::Device::ACK72_PACKET);
    }
    Gui gui;
    QTemporaryDir dir;

    const QByteArray original = bytes_of(reader->save());
    // Read RAM appends ".sav" to a name that lacks it.
    QVERIFY(run(gui, READ_RAM, dir.filePath("first")));
    QVERIFY(file_bytes(dir.filePath("first.sav")) == original);

    const QByteArray fresh = bytes_of(random_bytes(size_t(save_bytes), 19));
    const QString source = dir.filePath("fresh.sav");
    QVERIFY(write_file(source, fresh));
    int from = line_count(gui);
    QVERIFY(run(gui, WRITE_RAM, source));
    QCOMPARE(lines_since(gui, from),
             rendered({"Writing data to RAM from file:\n" + source,
                       "Save size: " + QString::number(save_bytes) + "B", ">Success!", rule()}));
    // The fresh file is exactly the save's size, so the whole save must match it.
    QVERIFY(bytes_of(reader->save()) == fresh);

    from = line_count(gui);
    QVERIFY(run(gui, READ_RAM, dir.filePath("again.sav")));
    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from RAM to file:\n" + dir.filePath("again.sav"), ">Success!", rule()}));
    // Reading again returns what was written, not the original save.
    QVERIFY(file_bytes(dir.filePath("again.sav")) == fresh);
    check_left_clean(gui, reader, dir.filePath("again.sav"));
}

QTEST_MAIN(Q119TransferTest)
#include "test_q119_transfer.moc"
