// "Read RAM" and "Write RAM" end to end: window, workers, port and the
// emulated reader's SRAM.
#include <memory>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "data_support.h"
#include "gui.h"
#include "read_ram_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"
#include "write_ram_thread.h"

namespace {

// Bytes per banked save window. A save of at least this size is read a whole bank per command; a
// smaller one is read in 512-byte blocks under bank 63.
const int BANK = 0x10000;

// An emulated cartridge with an SRAM save of save_size bytes, which the reader exposes bank by
// bank through its save windows.
emu::Config sram_cart(int save_size)
{
    emu::Config config;
    config.cart = emu::CartKind::Rom;
    config.save_kind = emu::SaveKind::Sram;
    config.save_bytes = uint32_t(save_size);
    return config;
}

// The save banks of a size: 63 alone below a bank, else 63 - n to 62.
QList<int> banks_of(int save_size)
{
    if (save_size < BANK)
        return {63};
    QList<int> banks;
    // Worked example: 0x20000 gives 63 - 2 = 61, so banks 61 and 62. 0x10000 gives bank 62 alone,
    // and 0x8000, below a bank, gives 63.
    for (int bank = 63 - save_size / BANK; bank < 63; ++bank)
        banks << bank;
    return banks;
}

// What the save windows show, in file order.
QByteArray windows(EmulatedReader &reader, int save_size)
{
    QByteArray out;
    for (int bank : banks_of(save_size))
        out += bytes_of(reader->save_window(bank));
    // A save below a bank still yields a whole bank window, so the tail past save_size is cut to
    // match what a file of that size holds.
    return out.left(save_size);
}

void set_sram(Gui &gui, int save_size)
{
    gui.settings->setSaveSize(save_size);
    // Type 2 is the SRAM setting, since refused_data pairs 1 with EEP and 2 with SRAM. Both values
    // must be set or the buttons refuse.
    gui.settings->setRamType(2);
}

} // namespace

// QtTest runs each private slot in declaration order. A slot ending in _data supplies the rows
// that its namesake fetches with QFETCH, and the namesake runs once per row.
class SaveTransferTest : public QObject
{
    Q_OBJECT

private slots:
    void read_write_read_data();
    void read_write_read();
    void one_kbit_sram();
    void refused_data();
    void refused();
    void bad_file_size_data();
    void bad_file_size();
    void read_stops_data();
    void read_stops();
    void write_stops_data();
    void write_stops();
};

void SaveTransferTest::read_write_read_data()
{
    QTest::addColumn<int>("save_size");
    QTest::newRow("64 Kbit") << 0x2000;
    QTest::newRow("256 Kbit") << 0x8000;
    QTest::newRow("1 Mbit") << 0x20000;
}

// Read the SRAM into a file, write another file into it, read it back: the
// windows and the files agree, through the same banks each time.
void SaveTransferTest::read_write_read()
{
    QFETCH(int, save_size);
    EmulatedReader reader(sram_cart(save_size));
    reader->set_save(random_bytes(save_size, 1));
    Gui gui;
    set_sram(gui, save_size);
    QTemporaryDir dir;
    // Picks the command pattern and progress step the read expects: whole-bank reads for a banked
    // save, else 512-byte reads.
    const bool banked = save_size >= BANK;

    // Read.
    const QString target = dir.filePath("cart.sav.bak"); // holds ".sav": no extension added
    // The spy exists before the run starts, so it records every progress report, the closing one
    // included.
    QSignalSpy read_progress(gui.read_ram_thread, &WorkerThread::set_progress);
    // Baselines are taken just before the run, so only this run's commands and console entries are
    // compared.
    int sent = reader->command_count();
    int from = line_count(gui);
    // The answer is armed before the slot is called, because read_ram opens a modal file dialog.
    answer_file_dialog(target);
    gui.read_ram();
    QVERIFY(wait_for_run(gui, gui.read_ram_thread));
    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from RAM to file:\n" + target, ">Success!", rule()}));
    const QByteArray original = windows(reader, save_size);
    QVERIFY(file_bytes(target) == original);

    // Every run here starts with the 80 begin command. Each bank is then selected by an 84 command
    // that writes the bank number to C0001.
    QStringList expected{"80"};
    if (banked) {
        for (int bank : banks_of(save_size))
            expected << QString("84 C0001=%1").arg(bank) << "82 10000+10000";
    } else {
        expected << "84 C0001=63";
        // Worked example: 0x2000 bytes give 16 reads, from 10000+200 to 11E00+200. Read lengths
        // print in hex.
        for (int offset = 0; offset < save_size; offset += 512)
            expected << QString::asprintf("82 %05X+200", 0x10000 + offset);
    }
    QCOMPARE(describe_all(commands_since(reader.device(), sent)), expected);
    const int step = banked ? BANK : 512;
    // There is one report per step plus a closing one. For 0x8000 that is 64 block reports and
    // (0x8000, 0x8000); for 1 Mbit it is 2 bank reports plus the closing one.
    QCOMPARE(read_progress.size(), save_size / step + 1);
    // A banked report counts the bank just read, so the first is 0x10000. An unbanked report gives
    // the block's offset, starting at 0.
    for (int k = 0; k < save_size / step; ++k)
        QCOMPARE(read_progress.at(k).at(0).toInt(), banked ? (k + 1) * BANK : k * 512);
    QCOMPARE(read_progress.last(), QList<QVariant>({save_size, save_size}));
    check_left_clean(gui, reader, target);

    // Write: any name of the right size, no extension rule.
    const QByteArray fresh = bytes_of(random_bytes(save_size, 2));
    const QString source = dir.filePath("fresh.bin");
    QVERIFY(write_file(source, fresh));
    QSignalSpy write_progress(gui.write_ram_thread, &WorkerThread::set_progress);
    sent = reader->command_count();
    from = line_count(gui);
    answer_file_dialog(source);
    gui.write_ram();
    QVERIFY(wait_for_run(gui, gui.write_ram_thread));
    QCOMPARE(lines_since(gui, from),
             rendered({"Writing data to RAM from file:\n" + source,
                       "Save size: " + QString::number(save_size) + "B", ">Success!", rule()}));
    QVERIFY(windows(reader, save_size) == fresh);

    expected = QStringList{"80"};
    for (int bank : banks_of(save_size)) {
        expected << QString("84 C0001=%1").arg(bank);
        // Writes go in 128-byte blocks within each bank's window, and their lengths print in
        // decimal. A 1 Mbit save is 512 blocks in bank 61, then 512 in bank 62.
        for (int offset = 0; offset < qMin(save_size, BANK); offset += 128)
            expected << QString::asprintf("83 %05X+128", 0x10000 + offset);
    }
    QCOMPARE(describe_all(commands_since(reader.device(), sent)), expected);
    // Write progress gives one report per 128-byte block, valued at the block's offset across the
    // whole save, plus the closing (size, size) report.
    QCOMPARE(write_progress.size(), save_size / 128 + 1);
    for (int k = 0; k < save_size / 128; ++k)
        QCOMPARE(write_progress.at(k).at(0).toInt(), k * 128);
    QCOMPARE(write_progress.last(), QList<QVariant>({save_size, save_size}));
    check_left_clean(gui, reader, source);

    // Read back.
    const QString back = dir.filePath("back");
    // A name without ".sav" gets the extension on a read, so the file lands at back.sav and the
    // window's file_name shows that name.
    answer_file_dialog(back);
    gui.read_ram();
    QVERIFY(wait_for_run(gui, gui.read_ram_thread));
    QCOMPARE(gui.file_name, back + ".sav");
    QVERIFY(file_bytes(back + ".sav") == fresh);
    check_left_clean(gui, reader, back + ".sav");
}

// 1 Kbit with SRAM: one read of the 128 bytes, a file of exactly 128 bytes,
// which writes back as one block.
void SaveTransferTest::one_kbit_sram()
{
    EmulatedReader reader(sram_cart(128));
    reader->set_save(random_bytes(128, 3));
    Gui gui;
    set_sram(gui, 128);
    QTemporaryDir dir;

    const QString target = dir.filePath("small.sav");
    int sent = reader->command_count();
    int from = line_count(gui);
    answer_file_dialog(target);
    gui.read_ram();
    QVERIFY(wait_for_run(gui, gui.read_ram_thread));
    // The entries before the result are skipped; this case checks only the outcome, the file and
    // the commands.
    QCOMPARE(lines_since(gui, from).mid(2), rendered({">Success!", rule()}));
    const QByteArray image = file_bytes(target);
    QCOMPARE(image.size(), 128);
    QVERIFY(image == bytes_of(reader->save_window(63)).left(128));
    // The 128 bytes fit in one read, shown as 82 10000+80 because read lengths print in hex. The
    // write below prints the same length in decimal, as 83 10000+128.
    QCOMPARE(describe_all(commands_since(reader.device(), sent)),
             QStringList({"80", "84 C0001=63", "82 10000+80"}));
    check_left_clean(gui, reader, target);

    const QByteArray fresh = bytes_of(random_bytes(128, 4));
    // The file just read has exactly 128 bytes, so overwriting it in place keeps the size the
    // write checks for.
    QVERIFY(write_file(target, fresh));
    sent = reader->command_count();
    from = line_count(gui);
    answer_file_dialog(target);
    gui.write_ram();
    QVERIFY(wait_for_run(gui, gui.write_ram_thread));
    QCOMPARE(lines_since(gui, from).mid(3), rendered({">Success!", rule()}));
    QCOMPARE(describe_all(commands_since(reader.device(), sent)),
             QStringList({"80", "84 C0001=63", "83 10000+128"}));
    QVERIFY(bytes_of(reader->save_window(63)).left(128) == fresh);
    check_left_clean(gui, reader, target);
}

void SaveTransferTest::refused_data()
{
    QTest::addColumn<int>("ram_type");
    QTest::addColumn<int>("save_size");
    QTest::addColumn<QString>("line");
    const QString unset = "Please set RAM TYPE and RAM SIZE.";
    QTest::newRow("nothing set") << 0 << 0 << unset;
    QTest::newRow("size without type") << 0 << 0x8000 << unset;
    QTest::newRow("SRAM without size") << 2 << 0 << unset;
    QTest::newRow("EEP without size") << 1 << 0 << unset;
    QTest::newRow("EEP 1 Kbit") << 1 << 128 << "EEP not support.";
    QTest::newRow("EEP 256 Kbit") << 1 << 0x8000 << "EEP not support.";
}

// Both buttons refuse with one line and no rule, before any dialog.
void SaveTransferTest::refused()
{
    QFETCH(int, ram_type);
    QFETCH(int, save_size);
    QFETCH(QString, line);
    // The cartridge is a 256 Kbit SRAM one in every row, so any refusal comes from the settings
    // alone.
    EmulatedReader reader(sram_cart(0x8000));
    Gui gui;
    gui.settings->setSaveSize(save_size);
    gui.settings->setRamType(ram_type);
    QTemporaryDir dir;
    // last_dir is set here so the check below can show that a refusal leaves the remembered
    // directory unchanged.
    gui.last_dir = dir.path();
    const int sent = reader->command_count();

    // Both slots are tried with the same settings, and each must add exactly the one refusal line.
    for (auto slot : {&Gui::read_ram, &Gui::write_ram}) {
        const int from = line_count(gui);
        QVERIFY(runs_without_dialog([&gui, slot]() { (gui.*slot)(); }));
        QCOMPARE(lines_since(gui, from), rendered({line}));
    }
    QCOMPARE(gui.last_dir, dir.path());
    // Not a single command reached the reader, not even the begin command.
    QCOMPARE(reader->command_count(), sent);
    QVERIFY(!gui.read_ram_thread->isRunning());
    QVERIFY(!gui.write_ram_thread->isRunning());
    check_idle(gui, reader);
}

void SaveTransferTest::bad_file_size_data()
{
    QTest::addColumn<int>("delta");
    QTest::newRow("one byte more") << 1;
    QTest::newRow("one byte less") << -1;
}

void SaveTransferTest::bad_file_size()
{
    QFETCH(int, delta);
    EmulatedReader reader(sram_cart(0x8000));
    // A snapshot of the SRAM, to show that a refused file writes nothing.
    const QByteArray before = bytes_of(reader->save_window(63));
    Gui gui;
    set_sram(gui, 0x8000);
    QTemporaryDir dir;
    const QString source = dir.filePath("odd.sav");
    // 0x8000 + delta gives 0x8001 or 0x7FFF bytes, one off the set save size.
    QVERIFY(write_file(source, QByteArray(0x8000 + delta, '\x42')));
    const int sent = reader->command_count();
    const int from = line_count(gui);

    answer_file_dialog(source);
    gui.write_ram();
    // The size check refuses before any worker starts, so one event pass delivers the result and
    // there is no run to wait for.
    QCoreApplication::processEvents();

    // There is no heading or save size line: the refusal is the first entry, followed by the rule.
    QCOMPARE(lines_since(gui, from), rendered({">Bad file size.", rule()}));
    QCOMPARE(reader->command_count(), sent);
    QVERIFY(!gui.write_ram_thread->isRunning());
    QVERIFY(bytes_of(reader->save_window(63)) == before);
    check_left_clean(gui, reader, source);
}

// A read that stops part way: the result line, and the file holds what was
// read up to there.
void SaveTransferTest::read_stops_data()
{
    QTest::addColumn<int>("save_size");
    QTest::addColumn<int>("short_command"); // counted from the begin command; 0: none
    QTest::addColumn<int>("unplug_after"); // likewise
    QTest::addColumn<bool>("disk_full");
    QTest::addColumn<bool>("cancel"); // Cancel while the first block is reported
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kept"); // bytes the file holds afterwards
    const QString send = ">Error sending data to device.";
    // begin, bank 63, read 0, read 1 <- short
    QTest::newRow("short 512-byte block") << 0x8000 << 4 << 0 << false << false << send << 512;
    // begin, bank 61, read, bank 62, read <- short
    QTest::newRow("short bank") << 0x20000 << 5 << 0 << false << false << send << BANK;
    // Begin, bank 63 and read 0 go through, then the reader goes away, so the file keeps the one
    // 512-byte block.
    QTest::newRow("unplugged after the first block") << 0x8000 << 0 << 3 << false << false << send << 512;
    // With FileSizeLimit(0) in place, the file ends empty whatever the reader sends.
    QTest::newRow("disk full, 256 Kbit") << 0x8000 << 0 << 0 << true << false << ">File write error." << 0;
    // The whole save fits in the stream's buffer: the error shows only when
    // it is written out.
    QTest::newRow("disk full, 1 Kbit") << 128 << 0 << 0 << true << false << ">File write error." << 0;
    // The block whose report triggers the Cancel click is still written, so 512 bytes stay in the
    // file.
    QTest::newRow("cancel at the first block") << 0x8000 << 0 << 0 << false << true << ">Canceled." << 512;
}

void SaveTransferTest::read_stops()
{
    QFETCH(int, save_size);
    QFETCH(int, short_command);
    QFETCH(int, unplug_after);
    QFETCH(bool, disk_full);
    QFETCH(bool, cancel);
    QFETCH(QString, line);
    QFETCH(int, kept);
    EmulatedReader reader(sram_cart(save_size));
    reader->set_save(random_bytes(save_size, 5));
    Gui gui;
    set_sram(gui, save_size);
    QTemporaryDir dir;
    const QString target = dir.filePath("fault.sav");
    // Fault positions are absolute command numbers: sent plus the count from the begin command,
    // which is number sent + 1.
    const int sent = reader->command_count();
    if (short_command)
        reader->short_reply(sent + short_command, 1);
    if (unplug_after)
        reader->unplug_after_command(sent + unplug_after);
    const int from = line_count(gui);
    {
        // This scope destroys the canceller, which drops its connection, and the FileSizeLimit
        // before the console and file are checked.
        std::unique_ptr<CancelAtFirstBlock> canceller;
        if (cancel)
            canceller.reset(new CancelAtFirstBlock(gui, gui.read_ram_thread));
        std::unique_ptr<FileSizeLimit> full(disk_full ? new FileSizeLimit(0) : nullptr);
        answer_file_dialog(target);
        gui.read_ram();
        QVERIFY(wait_for_run(gui, gui.read_ram_thread));
        if (cancel)
            QVERIFY(canceller->clicked);
    }

    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from RAM to file:\n" + target, line, rule()}));
    // The file must be exactly the first kept bytes of the save, in bank order, and nothing more.
    QVERIFY(file_bytes(target) == windows(reader, save_size).left(kept));
    check_left_clean(gui, reader, target);
}

// A write that stops part way: the result line, and the cartridge holds the
// new data up to the last completed block and its old data after it.
void SaveTransferTest::write_stops_data()
{
    QTest::addColumn<int>("save_size");
    QTest::addColumn<int>("silent_command"); // counted from the begin command; 0: none
    QTest::addColumn<int>("unplug_after"); // likewise
    QTest::addColumn<bool>("cancel"); // Cancel while the first block is reported
    QTest::addColumn<bool>("emptied"); // the source loses its data once measured
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("blocks"); // the blocks written
    const QString send = ">Error sending data to device.";
    // begin, bank 63, blocks 0 to 4, block 5 <- silent: -5 after the bounded wait
    QTest::newRow("sixth block not acknowledged") << 0x8000 << 8 << 0 << false << false << send << 5;
    // Begin, bank 63 and blocks 0 to 4 are the seven commands before the reader goes away, so five
    // blocks land.
    QTest::newRow("unplugged after the fifth block") << 0x8000 << 0 << 7 << false << false << send << 5;
    // In both banks of a 1 Mbit save.
    QTest::newRow("cancel at the first block") << 0x20000 << 0 << 0 << true << false << ">Canceled." << 1;
    // The file is emptied after its size has been measured, so reading it fails before any block
    // is written.
    QTest::newRow("source emptied") << 0x8000 << 0 << 0 << false << true << ">File read error." << 0;
}

void SaveTransferTest::write_stops()
{
    QFETCH(int, save_size);
    QFETCH(int, silent_command);
    QFETCH(int, unplug_after);
    QFETCH(bool, cancel);
    QFETCH(bool, emptied);
    QFETCH(QString, line);
    QFETCH(int, blocks);
    EmulatedReader reader(sram_cart(save_size));
    reader->set_save(random_bytes(save_size, 6));
    // The save as it was before the write, to show that every byte past the last written block
    // keeps its old value.
    const QByteArray old = windows(reader, save_size);
    Gui gui;
    set_sram(gui, save_size);
    QTemporaryDir dir;
    const QByteArray fresh = bytes_of(random_bytes(save_size, 7));
    const QString source = dir.filePath("fresh.sav");
    QVERIFY(write_file(source, fresh));
    const int sent = reader->command_count();
    if (silent_command)
        reader->silence_from_command(sent + silent_command);
    if (unplug_after)
        reader->unplug_after_command(sent + unplug_after);
    const int from = line_count(gui);
    {
        std::unique_ptr<CancelAtFirstBlock> canceller;
        if (cancel)
            canceller.reset(new CancelAtFirstBlock(gui, gui.write_ram_thread));
        // The slot has measured the file when the worker starts.
        QMetaObject::Connection empty_it;
        // DirectConnection runs the truncation on the worker thread as that thread starts, after
        // the slot has measured the file.
        if (emptied)
            empty_it = connect(gui.write_ram_thread, &QThread::started, gui.write_ram_thread,
                               [&source]() { QFile::resize(source, 0); }, Qt::DirectConnection);
        answer_file_dialog(source);
        gui.write_ram();
        QVERIFY(wait_for_run(gui, gui.write_ram_thread));
        // Removes the truncation so it cannot fire on a later start of the worker. When emptied is
        // false the connection is unset and this does nothing.
        disconnect(empty_it);
        if (cancel)
            QVERIFY(canceller->clicked);
    }

    // The heading and save size entries are skipped here, since the full round trip already checks
    // them.
    QCOMPARE(lines_since(gui, from).mid(3), rendered({line, rule()}));
    // The silent command itself is counted, but the worker sends nothing after it.
    if (silent_command)
        QCOMPARE(reader->command_count(), sent + silent_command);
    const QByteArray now = windows(reader, save_size);
    // Worked example: five blocks mean the first 640 bytes are new and the rest old. A Cancel on 1
    // Mbit leaves 128 new bytes at the start of bank 61 and bank 62 wholly old.
    QVERIFY(now.left(blocks * 128) == fresh.left(blocks * 128));
    QVERIFY(now.mid(blocks * 128) == old.mid(blocks * 128));
    check_left_clean(gui, reader, source);
}

// QTEST_MAIN creates the application object that the window needs and runs the test slots.
QTEST_MAIN(SaveTransferTest)
#include "test_save_transfer.moc"
