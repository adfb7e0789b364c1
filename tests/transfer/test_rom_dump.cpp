// "Read ROM" end to end: window, worker, port and emulated reader.
#include <sys/stat.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

namespace {

// The ROM is read in banks of 0x10000 bytes.
const int BANK = 0x10000;

emu::Config rom_cart(int rom_size)
{
    emu::Config config;
    config.cart = emu::CartKind::Rom;
    config.rom_size = uint32_t(rom_size);
    return config;
}

} // namespace

class RomDumpTest : public QObject
{
    Q_OBJECT

private slots:
    void dump_data();
    void dump();
    void extension_rule_data();
    void extension_rule();
    void run_fails_data();
    void run_fails();
    void cancel_in_first_bank_then_next_runs();
    void existing_dump_replaced_only_on_success_data();
    void existing_dump_replaced_only_on_success();
    void refused_without_rom_size();
    void dialog_cancelled();
    void device_does_not_open();
};

void RomDumpTest::dump_data()
{
    QTest::addColumn<int>("rom_size");
    // 0x80000 bytes is 8 banks (248 to 255); 0x1000000 is 256 banks, every bank there is.
    QTest::newRow("4 Mbit") << 0x80000;
    QTest::newRow("128 Mbit") << 0x1000000;
}

// The image is the ROM, banks 256 - n to 255 in ascending order; an existing
// longer file is overwritten from its start.
void RomDumpTest::dump()
{
    QFETCH(int, rom_size);
    EmulatedReader reader(rom_cart(rom_size));
    Gui gui;
    gui.settings->setRomSize(rom_size);
    QTemporaryDir dir;
    const QString target = dir.filePath("game.wsc");
    // The target starts 4096 bytes longer than the ROM; the size check below shows that no tail of
    // it survives.
    QVERIFY(write_file(target, QByteArray(rom_size + 4096, 'x')));

    QSignalSpy progress(gui.read_flash_thread, &WorkerThread::set_progress);
    const int from = line_count(gui);
    const int sent = reader->command_count();
    // The answer is armed before read_flash, which opens the dialog.
    answer_file_dialog(target);
    gui.read_flash();
    QVERIFY(wait_for_run(gui, gui.read_flash_thread));

    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from ROM to file:\n" + target, ">Success!", rule()}));
    QCOMPARE(gui.file_name, target);
    // last_dir becomes the chosen file's directory.
    QCOMPARE(gui.last_dir, dir.path());

    const QByteArray image = file_bytes(target);
    QCOMPARE(image.size(), rom_size);
    QVERIFY(image == bytes_of(reader->rom()));
    // For 0x80000 bytes, 0x80000 / 0x10000 = 8 banks, and file bank k is ROM bank 248 + k.
    const int banks = rom_size / BANK;
    for (int k = 0; k < banks; ++k) {
        if (image.mid(k * BANK, BANK) != bytes_of(reader->rom_bank(256 - banks + k)))
            QFAIL(qPrintable(QString("file bank %1 differs from ROM bank %2").arg(k).arg(256 - banks + k)));
    }

    // One 80 command, then for each bank a bank select (84) and a read of 0x10000 bytes (81).
    QStringList expected{"80"};
    for (int bank = 256 - banks; bank < 256; ++bank)
        expected << QString("84 C0002=%1").arg(bank) << "81 20000+10000";
    QCOMPARE(describe_all(commands_since(reader.device(), sent)), expected);

    // After each bank the amount done, then the full bar once more.
    QCOMPARE(progress.size(), banks + 1);
    for (int k = 0; k < banks; ++k) {
        QCOMPARE(progress.at(k).at(0).toInt(), (k + 1) * BANK);
        QCOMPARE(progress.at(k).at(1).toInt(), rom_size);
    }
    QCOMPARE(progress.last().at(0).toInt(), rom_size);
    QCOMPARE(progress.last().at(1).toInt(), rom_size);

    check_left_clean(gui, reader, target);
}

void RomDumpTest::extension_rule_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // With no extension, .ws is added; .ws or .wsc in any letter case is kept; any other extension
    // gets .ws appended.
    QTest::newRow("no extension") << "game" << "game.ws";
    QTest::newRow(".ws") << "game.ws" << "game.ws";
    QTest::newRow(".wsc") << "game.wsc" << "game.wsc";
    QTest::newRow("upper .WSC") << "GAME.WSC" << "GAME.WSC";
    QTest::newRow("mixed .wS") << "game.wS" << "game.wS";
    QTest::newRow("other extension") << "game.bin" << "game.bin.ws";
    QTest::newRow(".sav") << "game.sav" << "game.sav.ws";
    // A .ws or .WSC in a directory name is also expected to leave the chosen name unchanged.
    QTest::newRow("directory holds .ws") << "roms.ws/game" << "roms.ws/game";
    QTest::newRow("directory holds .WSC") << "Dumps.WSC/game.bin" << "Dumps.WSC/game.bin";
}

void RomDumpTest::extension_rule()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    EmulatedReader reader(rom_cart(0x80000));
    Gui gui;
    gui.settings->setRomSize(0x80000);
    QTemporaryDir dir;
    const QString chosen_path = dir.filePath(chosen);
    const QString written_path = dir.filePath(written);
    // Creates the subdirectory for the rows whose chosen name has one.
    QVERIFY(QDir().mkpath(QFileInfo(chosen_path).path()));

    const int from = line_count(gui);
    answer_file_dialog(chosen_path);
    gui.read_flash();
    QVERIFY(wait_for_run(gui, gui.read_flash_thread));

    QCOMPARE(gui.file_name, written_path);
    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from ROM to file:\n" + written_path, ">Success!", rule()}));
    QCOMPARE(QFileInfo(written_path).size(), qint64(0x80000));
    // When the name was extended, nothing must appear under the chosen name.
    if (written != chosen)
        QVERIFY(!QFile::exists(chosen_path));
    check_left_clean(gui, reader, written_path);
}

// A run that fails part way, with the result line and the commands the
// device got: one byte short in the second bank or the reader unplugged
// after the first (-5, the file holds the first bank only), a disk that
// takes no data (-3 after the first bank), a target that cannot be created
// (-2, the device receives nothing).
void RomDumpTest::run_fails_data()
{
    QTest::addColumn<QString>("target"); // in the test's folder unless absolute
    QTest::addColumn<bool>("disk_full");
    QTest::addColumn<int>("short_command"); // counted from the begin command; 0: none
    QTest::addColumn<int>("unplug_after"); // likewise
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("first_bank_kept");

    // begin, bank 248, read, bank 249, read <- short
    QTest::newRow("short second bank")
        << "short.ws" << false << 5 << 0 << ">Error sending data to device."
        << QStringList({"80", "84 C0002=248", "81 20000+10000", "84 C0002=249", "81 20000+10000"})
        << true;
    // Unplugged after command 3, the first bank's read, so no further command is sent.
    QTest::newRow("unplugged after the first bank")
        << "gone.ws" << false << 0 << 3 << ">Error sending data to device."
        << QStringList({"80", "84 C0002=248", "81 20000+10000"}) << true;
    // A size limit of 0 makes the first file write fail after the first bank's read, and the file
    // keeps nothing of it.
    QTest::newRow("file write error")
        << "full.ws" << true << 0 << 0 << ">File write error."
        << QStringList({"80", "84 C0002=248", "81 20000+10000"}) << false;
    // No file can be made there, not even by root.
    QTest::newRow("file open error")
        << "/proc/quillow-dump.ws" << false << 0 << 0 << ">Error opening file." << QStringList() << false;
}

void RomDumpTest::run_fails()
{
    QFETCH(QString, target);
    QFETCH(bool, disk_full);
    QFETCH(int, short_command);
    QFETCH(int, unplug_after);
    QFETCH(QString, line);
    QFETCH(QStringList, commands);
    QFETCH(bool, first_bank_kept);
    EmulatedReader reader(rom_cart(0x80000));
    Gui gui;
    gui.settings->setRomSize(0x80000);
    QTemporaryDir dir;
    // Relative targets go into the temporary folder; an absolute path is left as it is by
    // QDir::filePath.
    target = QDir(dir.path()).filePath(target);
    const int sent = reader->command_count();
    // Offsets are added to the count before the run, so they count from the run's begin command.
    if (short_command)
        reader->short_reply(sent + short_command, 1);
    if (unplug_after)
        reader->unplug_after_command(sent + unplug_after);

    const int from = line_count(gui);
    {
        // The limit exists only for the run inside this block and is dropped before the checks
        // below.
        std::unique_ptr<FileSizeLimit> full(disk_full ? new FileSizeLimit(0) : nullptr);
        answer_file_dialog(target);
        gui.read_flash();
        QVERIFY(wait_for_run(gui, gui.read_flash_thread));
    }

    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from ROM to file:\n" + target, line, rule()}));
    QCOMPARE(describe_all(commands_since(reader.device(), sent)), commands);
    // No command beyond the listed ones reaches the device.
    QCOMPARE(reader->command_count(), sent + int(commands.size()));
    // After a -5 failure, the file holds bank 248, exactly the one bank read.
    if (first_bank_kept)
        QVERIFY(file_bytes(target) == bytes_of(reader->rom_bank(248)));
    check_left_clean(gui, reader, target);
}

// Cancel while the first bank is reported: the file holds that bank and the
// run ends with 15. The click reached every worker, yet the next runs (of
// another worker and of the same one) go through.
void RomDumpTest::cancel_in_first_bank_then_next_runs()
{
    EmulatedReader reader(rom_cart(0x80000));
    Gui gui;
    gui.settings->setRomSize(0x80000);
    // The save size and type are set so that the Read RAM run below can start.
    gui.settings->setSaveSize(0x8000);
    gui.settings->setRamType(2);
    QTemporaryDir dir;
    const QString target = dir.filePath("cancel.ws");

    int from = line_count(gui);
    {
        // Scoped so that the Cancel hook is disconnected before the later runs.
        CancelAtFirstBlock cancel(gui, gui.read_flash_thread);
        answer_file_dialog(target);
        gui.read_flash();
        QVERIFY(wait_for_run(gui, gui.read_flash_thread));
        QVERIFY(cancel.clicked);
    }
    QCOMPARE(lines_since(gui, from),
             rendered({"Reading data from ROM to file:\n" + target, ">Canceled.", rule()}));
    // The file holds exactly the first bank, the one whose report carried the click.
    QVERIFY(file_bytes(target) == bytes_of(reader->rom_bank(248)));
    check_left_clean(gui, reader, target);

    const QString save = dir.filePath("after.sav");
    from = line_count(gui);
    answer_file_dialog(save);
    gui.read_ram();
    QVERIFY(wait_for_run(gui, gui.read_ram_thread));
    // mid(2) skips the heading and the path line of the run's first message.
    QCOMPARE(lines_since(gui, from).mid(2), rendered({">Success!", rule()}));
    // 0x8000 bytes, the save size set above.
    QCOMPARE(QFileInfo(save).size(), qint64(0x8000));

    from = line_count(gui);
    answer_file_dialog(target);
    gui.read_flash();
    QVERIFY(wait_for_run(gui, gui.read_flash_thread));
    QCOMPARE(lines_since(gui, from).mid(2), rendered({">Success!", rule()}));
    // A second run of the same worker writes the whole ROM, so the earlier Cancel left no stop
    // pending.
    QVERIFY(file_bytes(target) == bytes_of(reader->rom()));
    check_left_clean(gui, reader, target);
}

// A dump onto an existing file (a ROM image, a save kept under one name)
// replaces it only when the run succeeds: after a failure or Cancel the old
// file is there byte for byte, and nothing else is left beside it. Through a
// link, the file it names is replaced and the link stays. A dump that cannot
// be put in place (a directory took the name meanwhile) is no success.
void RomDumpTest::existing_dump_replaced_only_on_success_data()
{
    QTest::addColumn<bool>("ram"); // "Read RAM", else "Read ROM"
    QTest::addColumn<QString>("fault"); // "", silent, unplug, cancel, full, taken
    QTest::addColumn<bool>("via_link");
    QTest::addColumn<QString>("line");
    const QString send = ">Error sending data to device.";
    QTest::newRow("ROM, success") << false << "" << false << ">Success!";
    QTest::newRow("ROM, success through a link") << false << "" << true << ">Success!";
    QTest::newRow("ROM, silent reader") << false << "silent" << false << send;
    QTest::newRow("ROM, unplugged after the first bank") << false << "unplug" << false << send;
    QTest::newRow("ROM, cancel") << false << "cancel" << false << ">Canceled.";
    QTest::newRow("ROM, disk full") << false << "full" << false << ">File write error.";
    QTest::newRow("ROM, silent reader through a link") << false << "silent" << true << send;
    QTest::newRow("ROM, name taken by a directory") << false << "taken" << false << ">File write error.";
    QTest::newRow("RAM, success") << true << "" << false << ">Success!";
    QTest::newRow("RAM, silent reader") << true << "silent" << false << send;
    QTest::newRow("RAM, unplugged after the first block") << true << "unplug" << false << send;
    QTest::newRow("RAM, cancel") << true << "cancel" << false << ">Canceled.";
}

void RomDumpTest::existing_dump_replaced_only_on_success()
{
    QFETCH(bool, ram);
    QFETCH(QString, fault);
    QFETCH(bool, via_link);
    QFETCH(QString, line);
    EmulatedReader reader(rom_cart(0x80000));
    reader->set_save(random_bytes(0x8000, 9));
    Gui gui;
    gui.settings->setRomSize(0x80000);
    gui.settings->setSaveSize(0x8000);
    gui.settings->setRamType(2);
    QTemporaryDir dir;
    const QString name = ram ? "game.sav" : "game.ws";
    const QString target = dir.filePath(name);
    // The file that holds the data: the target, or the one its link names.
    const QString real = via_link ? dir.filePath("kept/" + name) : target;
    if (via_link) {
        QVERIFY(QDir(dir.path()).mkdir("kept"));
        // Makes target a link naming real, inside the kept subdirectory.
        QVERIFY(QFile::link(real, target));
    }
    const QByteArray old = bytes_of(random_bytes(1000, 10));
    QVERIFY(write_file(real, old));
    // The old file gets mode 0640, which must survive both a replacement and a failure.
    QCOMPARE(chmod(real.toLocal8Bit().constData(), 0640), 0);
    // The listing taken now is compared after the run, so any file left beside the target shows
    // up.
    const QStringList entries = dir_entries(QFileInfo(real).path());

    const int sent = reader->command_count();
    if (fault == "silent")
        reader->silence_from_command(sent + 1);
    else if (fault == "unplug")
        reader->unplug_after_command(sent + 3); // begin, bank, the first read
    WorkerThread *worker = ram ? static_cast<WorkerThread *>(gui.read_ram_thread)
                               : static_cast<WorkerThread *>(gui.read_flash_thread);
    const int from = line_count(gui);
    {
        std::unique_ptr<CancelAtFirstBlock> cancel;
        if (fault == "cancel")
            cancel.reset(new CancelAtFirstBlock(gui, worker));
        std::unique_ptr<FileSizeLimit> full;
        if (fault == "full")
            full.reset(new FileSizeLimit(0));
        QMetaObject::Connection take_name;
        // On the first progress report, run on the worker thread, the real file is removed and a
        // directory takes its name, so the finished dump cannot be put in place.
        if (fault == "taken")
            take_name = connect(worker, &WorkerThread::set_progress, worker, [&real]() {
                if (QFile::remove(real))
                    QDir().mkdir(real);
            }, Qt::DirectConnection);
        answer_file_dialog(target);
        if (ram)
            gui.read_ram();
        else
            gui.read_flash();
        QVERIFY(wait_for_run(gui, worker));
        // For other faults take_name is an empty connection, and disconnect only returns false.
        disconnect(take_name);
    }

    // mid(2) skips the heading and the path line.
    QCOMPARE(lines_since(gui, from).mid(2), rendered({line, rule()}));
    QCOMPARE(dir_entries(QFileInfo(real).path()), entries);
    // The directory stays in place and no file is compared; check_idle is used because real is now
    // a directory.
    if (fault == "taken") {
        QVERIFY(QFileInfo(real).isDir());
        check_idle(gui, reader);
        return;
    }
    // A successful ROM dump equals the whole ROM; a RAM dump equals the first 0x8000 bytes of save
    // window 63.
    if (fault.isEmpty())
        QVERIFY(file_bytes(real) == (ram ? bytes_of(reader->save_window(63)).left(0x8000)
                                         : bytes_of(reader->rom())));
    else
        QVERIFY(file_bytes(real) == old);
    struct stat st;
    QCOMPARE(stat(real.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // The link still names the real file after the run.
    if (via_link)
        QCOMPARE(QFileInfo(target).symLinkTarget(), real);
    check_left_clean(gui, reader, real);
}

void RomDumpTest::refused_without_rom_size()
{
    EmulatedReader reader(rom_cart(0x80000));
    // No ROM size is set, so read_flash refuses before any dialog shows.
    Gui gui;
    QTemporaryDir dir;
    gui.last_dir = dir.path();
    const int sent = reader->command_count();
    const int from = line_count(gui);

    QVERIFY(runs_without_dialog([&gui]() { gui.read_flash(); }));

    QCOMPARE(lines_since(gui, from), rendered({"Please set ROM SIZE."}));
    // The refusal leaves last_dir as it was.
    QCOMPARE(gui.last_dir, dir.path());
    QCOMPARE(reader->command_count(), sent);
    QVERIFY(!gui.read_flash_thread->isRunning());
    check_idle(gui, reader);
}

void RomDumpTest::dialog_cancelled()
{
    EmulatedReader reader(rom_cart(0x80000));
    Gui gui;
    gui.settings->setRomSize(0x80000);
    QTemporaryDir dir;
    gui.last_dir = dir.path();
    const int sent = reader->command_count();
    const int from = line_count(gui);

    // An empty path cancels the dialog.
    answer_file_dialog(QString());
    gui.read_flash();
    QCoreApplication::processEvents();

    // After the cancelled dialog, last_dir is expected to be "." rather than the folder set above.
    QCOMPARE(gui.last_dir, QString("."));
    QCOMPARE(lines_since(gui, from), QStringList());
    QCOMPARE(reader->command_count(), sent);
    QVERIFY(!gui.read_flash_thread->isRunning());
    // Nothing is created in the folder.
    QVERIFY(QDir(dir.path()).isEmpty());
    check_idle(gui, reader);
}

void RomDumpTest::device_does_not_open()
{
    EmulatedReader reader(rom_cart(0x80000));
    Gui gui;
    gui.settings->setRomSize(0x80000);
    QTemporaryDir dir;
    const QString target = dir.filePath("game.ws");
    // The reader is unplugged before the run, so opening the device fails.
    reader->unplug();
    const int from = line_count(gui);

    answer_file_dialog(target);
    gui.read_flash();
    QCoreApplication::processEvents();

    // The error and the rule are printed while the worker never runs, and no target file is
    // created.
    QCOMPARE(lines_since(gui, from), rendered({">Error opening device.", rule()}));
    QVERIFY(!gui.read_flash_thread->isRunning());
    QVERIFY(!QFile::exists(target));
    check_left_clean(gui, reader, target);
}

QTEST_MAIN(RomDumpTest)
#include "test_rom_dump.moc"
