// Erasing and writing flash cartridges, through the window and the real link
// over the emulated reader.
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "console.h"
#include "data_support.h"
#include "emulator.h"
#include "flash_support.h"
#include "erase_flash_thread.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"
#include "write_flash_thread.h"

class FlashTest : public QObject, private FlashFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { begin(); }
    void cleanupTestCase() { end(); }

    void cleanup()
    {
        // Runs after every row. erase_shutting_down sets this flag, and without the reset every
        // later erase would end as if the window were going away.
        gui->erase_flash_thread->shutting_down = false;
    }

    // Written, then dumped with "Read ROM": the same bytes, at the top of
    // the ROM space, sent with the chip's own write command.
    void round_trip_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("command");
        QTest::newRow("4 Mbit on the 64 Mbit Hollisk") << "hollisk64" << 0x80000 << 0x8A;
        QTest::newRow("4 Mbit on the WonderWitch") << "wonderwitch" << 0x80000 << 0x88;
        QTest::newRow("whole Hollisk V3") << "hollisk-v3" << 0x400000 << 0x88;
        QTest::newRow("16 Mbit on the Hollisk V3 Demo") << "hollisk-v3-demo" << 0x200000 << 0x88;
    }

    void round_trip()
    {
        QFETCH(QString, cart);
        QFETCH(int, size);
        QFETCH(int, command);
        use_reader(qPrintable("cart=" + cart));
        fill_chip();
        // The seed mixes size and opcode so that each row gets different bytes. For the first row
        // it is 0x80000 ^ 0x8A = 0x8008A.
        const Bytes image = make_image(size, unsigned(size) ^ unsigned(command));
        // The image is placed so that its last bank is bank 255, so it starts size / BANK banks
        // below the top.
        const int first_bank = 256 - size / BANK;

        // The log is cleared and the output marked before the write, so after_probe, new_lines and
        // new_rules cover this run alone.
        dev().clear_log();
        const Mark before = mark();
        write_image(image);
        QCOMPARE(new_lines(before),
                 QStringList() << "Write flash from file:" << path("image.ws") << ">Success!");
        QCOMPARE(new_rules(before), 1);
        check_idle(*gui, *reader);

        // Placement: bank by bank through register 3, blocks at 0x30000 + offset.
        const auto cmds = after_probe();
        QVERIFY(!cmds.empty());
        // The first command after the probe is 0x80, the one too_large counts as the only command
        // before the size refusal.
        QCOMPARE(int(cmds.front().bytes[1]), 0x80);
        QVector<int> expected_banks;
        for (int b = first_bank; b < 256; ++b)
            expected_banks.append(b);
        // Each bank of the image is set exactly once, in ascending order from first_bank to 255.
        QCOMPARE(banks_set(cmds), expected_banks);
        int blocks_sent = 0;
        // Every block command must use the row's opcode, carry BLOCK as its length byte, and
        // target a BLOCK-aligned address inside the 0x30000 window.
        for (const auto &c : cmds) {
            if (c.bytes[1] == 0x88 || c.bytes[1] == 0x8A) {
                QCOMPARE(int(c.bytes[1]), command);
                QCOMPARE(int(c.bytes[6]), BLOCK);
                QVERIFY(command_address(c) >= 0x30000 && command_address(c) <= 0x3FF80);
                QCOMPARE(command_address(c) % BLOCK, 0u);
                ++blocks_sent;
            }
        }
        // Blocks that are all 0xFF are skipped, so the number of block commands equals the number
        // of non-blank blocks in the image.
        int non_blank = 0;
        for (int k = 0; k < size / BLOCK; ++k)
            non_blank += !all_ff(image, size_t(k) * BLOCK, size_t(k + 1) * BLOCK);
        QCOMPARE(blocks_sent, non_blank);

        QCOMPARE(progress, full_write_progress(size));

        // After the last block, nothing but the read-back through the ROM
        // window; before it, the write alone.
        const QStringList wire = describe_all(cmds);
        // The tail holds two wire entries per bank of the image, and that tail must be exactly the
        // read-back. For the whole Hollisk V3 that is 2 * 256 / ... entries only if the image
        // fills every bank, so the count follows the bank count, not a fixed value.
        const int write_part = wire.size() - 2 * (256 - first_bank);
        QCOMPARE(wire.mid(write_part), read_back_wire(size));
        // No entry of the write part may begin like the read commands, so the write and the
        // read-back never interleave.
        for (int i = 0; i < write_part; ++i)
            QVERIFY2(!wire[i].startsWith("81") && !wire[i].startsWith("84 C0002"), qPrintable(wire[i]));

        for (int b = first_bank; b < 256; ++b) {
            const Bytes bank = dev().rom_bank(b);
            // Bank b must match the image slice starting at (b - first_bank) * BANK.
            QVERIFY2(std::equal(bank.begin(), bank.end(), image.begin() + (b - first_bank) * BANK),
                     qPrintable(QString("bank %1").arg(b)));
        }

        // The dump of the cartridge is the image.
        gui->settings->setRomSize(size);
        // The size must have been taken before the dump, or the dump would not cover the whole
        // image.
        QCOMPARE(gui->settings->rom_size, size);
        run(gui->read_flash_button, gui->read_flash_thread, path("dump.ws"));
        QCOMPARE(result, 1);
        QVERIFY(file_bytes(path("dump.ws")) == bytes_of(image));
        check_idle(*gui, *reader);
    }

    // An image larger than the chip: refused by the run after cmd_begin.
    void too_large_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<int>("size");
        // Each size is one byte past the row's image capacity (0x80000 + 1 and 0x400000 + 1).
        QTest::newRow("WonderWitch") << "wonderwitch" << 0x80001;
        QTest::newRow("Hollisk V3") << "hollisk-v3" << 0x400001;
    }

    void too_large()
    {
        QFETCH(QString, cart);
        QFETCH(int, size);
        use_reader(qPrintable("cart=" + cart));
        fill_chip();
        dev().clear_log();
        const Mark before = mark();
        write_image(Bytes(size, 0x12));
        QCOMPARE(result, -2);
        // mid(2) skips the two heading lines, leaving only the error.
        QCOMPARE(new_lines(before).mid(2), QStringList() << ">Error opening file.");
        QCOMPARE(new_rules(before), 1);
        const auto cmds = after_probe();
        // Only the 0x80 command goes out; nothing is erased or written, and the chip stays all
        // 0xFF.
        QCOMPARE(int(cmds.size()), 1);
        QCOMPARE(int(cmds[0].bytes[1]), 0x80);
        QVERIFY(progress.isEmpty());
        QVERIFY(all_ff(dev().rom()));
        check_idle(*gui, *reader);
    }

    // Images with nothing to program: no write command at all.
    void nothing_to_program_data()
    {
        QTest::addColumn<int>("size");
        // An empty image and a full bank range of 0xFF both leave no non-blank block, yet each
        // counts as success.
        QTest::newRow("empty") << 0;
        QTest::newRow("4 Mbit of 0xFF") << 0x80000;
    }

    void nothing_to_program()
    {
        QFETCH(int, size);
        use_reader("cart=hollisk64");
        fill_chip();
        dev().clear_log();
        const Mark before = mark();
        write_image(Bytes(size, 0xFF));
        QCOMPARE(result, 1);
        QCOMPARE(new_lines(before).mid(2), QStringList() << ">Success!");
        QCOMPARE(new_rules(before), 1);
        const auto cmds = after_probe();
        QCOMPARE(count_of(cmds, 0x88) + count_of(cmds, 0x8A), 0);
        QCOMPARE(int(cmds.front().bytes[1]), 0x80);
        // A bank is still selected for every bank of the image, none for the empty one.
        QCOMPARE(banks_set(cmds).size(), size / BANK);
        QCOMPARE(progress, full_write_progress(size));
        // Skipping the 0x80 command and one bank selection per bank leaves only the read-back.
        QCOMPARE(describe_all(cmds).mid(1 + size / BANK), read_back_wire(size));
        QVERIFY(all_ff(dev().rom()));
        check_idle(*gui, *reader);
    }

    // An image that ends inside a block: the full blocks before it are
    // written, its last bank at the top of the ROM space.
    void short_image_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QVector<int>>("banks");
        // BANK + 300 bytes reach into a second bank, so they occupy 254 and 255; 100 bytes fit in
        // 255.
        QTest::newRow("one bank and 300 bytes") << BANK + 300 << QVector<int>{254, 255};
        QTest::newRow("100 bytes") << 100 << QVector<int>{255};
    }

    void short_image()
    {
        QFETCH(int, size);
        QFETCH(QVector<int>, banks);
        use_reader("cart=hollisk-v3");
        fill_chip();
        const Bytes image = make_image(size, 7);
        dev().clear_log();
        const Mark before = mark();
        write_image(image);
        // The run ends with -4 and "File read error." once the partial block is reached, after the
        // whole blocks are already written.
        QCOMPARE(result, -4);
        QCOMPARE(new_lines(before).mid(2), QStringList() << ">File read error.");
        QCOMPARE(new_rules(before), 1);
        QCOMPARE(banks_set(after_probe()), banks);

        // The size is rounded down to whole blocks; the partial tail is never programmed and reads
        // back as 0xFF.
        const int full = size / BLOCK * BLOCK;
        QCOMPARE(progress, write_progress(size, full / BLOCK));
        Bytes top;
        for (int b = 256 - int(banks.size()); b < 256; ++b) {
            const Bytes bank = dev().rom_bank(b);
            top.insert(top.end(), bank.begin(), bank.end());
        }
        QVERIFY(std::equal(image.begin(), image.begin() + full, top.begin()));
        QVERIFY(all_ff(top, size_t(full)));
        // Nothing strayed below the image.
        const Bytes rom = dev().rom();
        // Every byte below the banks the image occupies must still be 0xFF.
        QVERIFY(all_ff(rom, 0, rom.size() - top.size()));
        check_idle(*gui, *reader);
    }

    // The device stops acknowledging after the third block.
    void no_acknowledge()
    {
        use_reader("cart=hollisk-v3");
        fill_chip();
        Bytes image(BANK);
        for (int i = 0; i < BANK; ++i)
            image[i] = uint8_t(i * 7 + 1) & 0x7F;
        // A direct connection runs in the worker before its next command. Progress at 2 * BLOCK
        // marks the third block, and silencing from the command after the current one lets that
        // block through while later commands get no reply.
        auto on_block = connect(gui->write_flash_thread, &WorkerThread::set_progress,
                                gui->write_flash_thread,
                                [this](int ile, int) {
                                    if (ile == 2 * BLOCK)
                                        dev().silence_from_command(dev().command_count() + 1);
                                },
                                Qt::DirectConnection);
        const Mark before = mark();
        const int64_t start = dev().now_ms();
        write_image(image);
        // Disconnected at once so the hook cannot fire in later rows on the same worker.
        disconnect(on_block);
        QCOMPARE(result, -5);
        QCOMPARE(new_lines(before).mid(2), QStringList() << ">Error sending data to device.");
        QCOMPARE(new_rules(before), 1);
        QCOMPARE(progress, write_progress(BANK, 3));
        const Bytes bank = dev().rom_bank(255);
        // Exactly three blocks reached the chip; the rest of the bank is untouched 0xFF.
        QVERIFY(std::equal(bank.begin(), bank.begin() + 3 * BLOCK, image.begin()));
        QVERIFY(all_ff(bank, 3 * BLOCK));
        // The wait for the missing reply is bounded on the virtual clock.
        QVERIFY(dev().now_ms() - start < 60000);
        check_idle(*gui, *reader);
    }

    // Only a chip that reads back as the image ends with ">Success!"; the
    // 0x88 cartridges here, the 0x8A one in the round trip.
    void read_back_data() { read_back_rows(); }
    void read_back() { read_back_case("hollisk-v3"); }

    // The reader unplugged in the middle: a write ends at the next block, an
    // erase when its polls reach the bound; the link is closed either way.
    void unplugged_data()
    {
        QTest::addColumn<bool>("erase");
        QTest::newRow("write, after the second block") << false;
        QTest::newRow("erase, at the first empty poll") << true;
    }

    void unplugged()
    {
        QFETCH(bool, erase);
        use_reader("cart=hollisk-v3");
        // The erase row starts from a chip of 0x00 and the write row from 0xFF.
        fill_chip(erase ? 0x00 : 0xFF);
        // An erase lasting 9000 ms on the virtual clock gives empty polls during which the reader
        // can be pulled.
        dev().set_erase_ms(9000);
        WorkerThread *worker = erase ? static_cast<WorkerThread *>(gui->erase_flash_thread)
                                     : static_cast<WorkerThread *>(gui->write_flash_thread);
        // Progress reports the offset of the block in hand. The write is unplugged as its second
        // block (offset BLOCK) is reported, and that block still lands; the erase is unplugged at
        // its first empty poll, reported as 0.
        auto on_block = connect(worker, &WorkerThread::set_progress, worker,
                                [this, erase](int ile, int) {
                                    if (ile == (erase ? 0 : BLOCK))
                                        dev().unplug();
                                },
                                Qt::DirectConnection);
        const Bytes image = make_image(BANK, 12);
        const Mark before = mark();
        if (erase)
            run(gui->erase_flash_button, gui->erase_flash_thread);
        else
            write_image(image);
        disconnect(on_block);
        QCOMPARE(result, erase ? -1 : -5);
        QCOMPARE(new_lines(before).last(), erase ? QString(">Timeout!") : QString(">Error sending data to device."));
        QCOMPARE(new_rules(before), 1);
        if (erase) {
            // A timed-out erase reports one entry per empty poll up to the bound, erase_wait_limit
            // / 2000 of them.
            QCOMPARE(progress.size(), erase_wait_limit / 2000);
        } else {
            QCOMPARE(progress, write_progress(BANK, 2));
            const Bytes bank = dev().rom_bank(255);
            QVERIFY(std::equal(bank.begin(), bank.begin() + 2 * BLOCK, image.begin()));
            QVERIFY(all_ff(bank, 2 * BLOCK));
        }
        check_idle(*gui, *reader);
    }

    // Cancel: the current block is finished and reported, nothing after it.
    void cancel_write()
    {
        use_reader("cart=hollisk64");
        fill_chip();
        const int size = 3 * BANK;
        const Bytes image = make_image(size, 11);
        // The stop point is the sixth block of the second bank of a three-bank image.
        const int stop_at = BANK + 5 * BLOCK;
        auto on_block = connect(gui->write_flash_thread, &WorkerThread::set_progress,
                                gui->write_flash_thread,
                                [this, stop_at](int ile, int) {
                                    if (ile == stop_at)
                                        gui->write_flash_thread->canceled();
                                },
                                Qt::DirectConnection);
        const Mark before = mark();
        write_image(image);
        disconnect(on_block);
        // Result 15 marks a canceled run, as in erase_shutting_down.
        QCOMPARE(result, 15);
        QCOMPARE(new_lines(before).mid(2), QStringList() << ">Canceled.");
        QCOMPARE(new_rules(before), 1);
        // Progress covers every block up to and including the one at stop_at, which is BANK /
        // BLOCK + 6 entries.
        QCOMPARE(progress, write_progress(size, stop_at / BLOCK + 1));
        Bytes top;
        for (int b = 253; b < 256; ++b) {
            const Bytes bank = dev().rom_bank(b);
            top.insert(top.end(), bank.begin(), bank.end());
        }
        // The block at stop_at was finished, so everything before stop_at + BLOCK matches the
        // image and everything after it is 0xFF.
        const size_t written = size_t(stop_at + BLOCK);
        QVERIFY(std::equal(image.begin(), image.begin() + written, top.begin()));
        QVERIFY(all_ff(top, written));
        check_idle(*gui, *reader);

        // The next write on the same worker is not stopped by the old request.
        use_reader("cart=hollisk64");
        fill_chip();
        write_image(image);
        QCOMPARE(result, 1);
    }

    // The name chosen in the dialog gets ".ws" unless it holds it in any case.
    void extension_rule_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no extension") << "game.bin" << "game.bin.ws";
        QTest::newRow("upper-case .WSC") << "GAME.WSC" << "GAME.WSC";
        QTest::newRow(".ws inside the name") << "x.ws.bak" << "x.ws.bak";
    }

    void extension_rule()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, opened);
        use_reader("cart=wonderwitch");
        fill_chip();
        const Bytes as_chosen = make_image(BANK, 1);
        const Bytes with_ws = make_image(BANK, 2);
        // Both candidate files exist with different contents, so bank 255 shows which one was
        // opened.
        QVERIFY(write_file(path(chosen), bytes_of(as_chosen)));
        QVERIFY(write_file(path(chosen + ".ws"), bytes_of(with_ws)));
        const Mark before = mark();
        run(gui->write_flash_button, gui->write_flash_thread, path(chosen));
        QCOMPARE(result, 1);
        // The opened name and the dialog's folder are recorded on the window.
        QCOMPARE(gui->file_name, path(opened));
        QCOMPARE(gui->last_dir, dir->path());
        QCOMPARE(new_lines(before).mid(0, 2), QStringList() << "Write flash from file:" << path(opened));
        QCOMPARE(new_rules(before), 1);
        QVERIFY(dev().rom_bank(255) == (opened == chosen ? as_chosen : with_ws));
        check_idle(*gui, *reader);
    }

    // The name with ".ws" appended does not exist: the run reports it and
    // sends nothing.
    void image_not_found()
    {
        use_reader("cart=hollisk64");
        // Only game.bin exists, and the run looks for game.bin.ws.
        QVERIFY(write_file(path("game.bin"), bytes_of(make_image(BANK, 3))));
        dev().clear_log();
        const Mark before = mark();
        run(gui->write_flash_button, gui->write_flash_thread, path("game.bin"));
        QCOMPARE(result, -2);
        QCOMPARE(new_lines(before),
                 QStringList() << "Write flash from file:" << path("game.bin.ws")
                               << ">Error opening file.");
        QCOMPARE(new_rules(before), 1);
        // The run must send nothing after the probe.
        QVERIFY(after_probe().empty());
        check_idle(*gui, *reader);
    }

    // Refused before anything opens: one line, no dialog, no rule, the
    // window as it was.
    void refused_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("bad_id");
        QTest::addColumn<bool>("erase");
        QTest::addColumn<QString>("line");
        const QString write_refusal = "Can not fount a support flash cart!";
        const QString erase_refusal = "Can not fount a flash cart!";
        QTest::newRow("write, id one bit off") << "cart=hollisk64" << true << false << write_refusal;
        QTest::newRow("erase, id one bit off") << "cart=hollisk64" << true << true << erase_refusal;
        QTest::newRow("write, mask ROM") << "cart=rom" << false << false << write_refusal;
        QTest::newRow("erase, mask ROM") << "cart=rom" << false << true << erase_refusal;
        QTest::newRow("write, empty slot") << "cart=none" << false << false << write_refusal;
    }

    void refused()
    {
        QFETCH(QString, settings);
        QFETCH(bool, bad_id);
        QFETCH(bool, erase);
        QFETCH(QString, line);
        use_reader(qPrintable(settings));
        if (bad_id) {
            fill_chip();
            // The row's id is taken as one bit off an accepted id; only refused_check's outcome
            // matters here.
            const uint8_t id[8] = {0x20, 0x20, 0xFD, 0xFC, 0, 0, 0, 0};
            dev().set_flash_id(id);
        }
        refused_check(erase ? gui->erase_flash_button : gui->write_flash_button, line);
    }

    // A cartridge whose footer holds one byte other than 0xFF is refused for
    // writing; the erase goes ahead without looking at it, and then the
    // write is taken.
    void erase_then_write()
    {
        use_reader("cart=hollisk64");
        fill_chip();
        uint8_t footer[16];
        std::fill(footer, footer + 16, 0xFF);
        // A single footer byte below 0xFF is enough for the write to be refused.
        footer[9] = 0xFE;
        dev().set_footer(footer);
        const Mark before = mark();
        // The refusal comes without a dialog, with one line and no rule.
        QVERIFY(runs_without_dialog([this]() { gui->write_flash_button->click(); }));
        QCOMPARE(new_lines(before), QStringList() << "Flash cartridge is not empty,Please erase first!");
        QCOMPARE(new_rules(before), 0);

        run(gui->erase_flash_button, gui->erase_flash_thread);
        QCOMPARE(result, 1);
        // Starting one line later skips the refusal, so only the erase's lines are compared;
        // new_rules(before) still counts one rule over both runs.
        QCOMPARE(new_lines(Mark{before.lines + 1, 0}),
                 QStringList() << "Erasing flash cartridge, please wait......" << ">Success!");
        QCOMPARE(new_rules(before), 1);
        QVERIFY(all_ff(dev().rom()));
        check_idle(*gui, *reader);

        const Bytes image = make_image(0x80000, 5);
        write_image(image);
        QCOMPARE(result, 1);
        gui->settings->setRomSize(0x80000);
        // After the erase the write is accepted, and the dump shows the image.
        run(gui->read_flash_button, gui->read_flash_thread, path("dump.ws"));
        QVERIFY(file_bytes(path("dump.ws")) == bytes_of(image));
    }

    // The second link does not open: reported by the slot, nothing started.
    void device_does_not_open_data()
    {
        QTest::addColumn<bool>("erase");
        QTest::newRow("write") << false;
        QTest::newRow("erase") << true;
    }

    void device_does_not_open()
    {
        QFETCH(bool, erase);
        use_reader("cart=hollisk64");
        fill_chip();
        QVERIFY(write_file(path("image.ws"), bytes_of(make_image(BANK, 4))));
        // The probe's open is the first, the worker's the second.
        dev().fail_call("FT_SetTimeouts", 2);
        dev().clear_log();
        const Mark before = mark();
        // Only the write opens a file dialog, so only it needs an answer.
        if (!erase)
            answer_file_dialog(path("image.ws"));
        (erase ? gui->erase_flash_button : gui->write_flash_button)->click();
        // No heading line precedes the error, so the failure comes before the run prints anything
        // else.
        QCOMPARE(new_lines(before), QStringList() << ">Error opening device.");
        QCOMPARE(new_rules(before), 1);
        QVERIFY(after_probe().empty());
        QVERIFY(all_ff(dev().rom()));
        check_idle(*gui, *reader);
    }

    void dialog_cancelled()
    {
        use_reader("cart=hollisk64");
        fill_chip();
        gui->last_dir = dir->path();
        dev().clear_log();
        const Mark before = mark();
        answer_file_dialog(QString());
        gui->write_flash_button->click();
        QCOMPARE(new_lines(before), QStringList());
        QCOMPARE(new_rules(before), 0);
        // A canceled dialog leaves last_dir as ".", even though it was set to the test folder just
        // before.
        QCOMPARE(gui->last_dir, QString("."));
        QVERIFY(after_probe().empty());
        check_idle(*gui, *reader);
    }

    // The erase polls until the device's byte, each empty poll one read
    // time-out on the virtual clock, up to the erase bound.
    void erase_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<int>("erase_ms");
        QTest::addColumn<int>("empty_polls");
        QTest::addColumn<bool>("answered");
        // With erase_ms 0 the first poll is answered. With 9000 ms four polls come back empty,
        // which fits one poll per 2000 ms of virtual time.
        QTest::newRow("at once") << "wonderwitch" << 0 << 0 << true;
        QTest::newRow("after four empty polls") << "hollisk64" << 9000 << 4 << true;
        QTest::newRow("just inside the bound")
            << "hollisk-v3" << erase_wait_limit - 1000 << erase_wait_limit / 2000 - 1 << true;
        QTest::newRow("past the bound")
            << "hollisk-v3-demo" << erase_wait_limit + 1000 << erase_wait_limit / 2000 << false;
    }

    void erase()
    {
        QFETCH(QString, cart);
        QFETCH(int, erase_ms);
        QFETCH(int, empty_polls);
        QFETCH(bool, answered);
        use_reader(qPrintable("cart=" + cart));
        // 0x5A makes a finished erase visible as a chip of all 0xFF.
        fill_chip(0x5A);
        dev().set_erase_ms(uint32_t(erase_ms));
        dev().clear_log();
        const Mark before = mark();
        const int64_t start = dev().now_ms();
        run(gui->erase_flash_button, gui->erase_flash_thread);
        const int64_t waited = dev().now_ms() - start;

        QCOMPARE(result, answered ? 1 : -1);
        QCOMPARE(new_lines(before),
                 QStringList() << "Erasing flash cartridge, please wait......"
                               << (answered ? ">Success!" : ">Timeout!"));
        QCOMPARE(new_rules(before), 1);
        // No cmd_begin before the erase command.
        const auto cmds = after_probe();
        // The erase sends only 0x87, with no 0x80 before it.
        QCOMPARE(int(cmds.size()), 1);
        QCOMPARE(int(cmds[0].bytes[1]), 0x87);

        // Each empty poll k reports (2k, 100), and an answer adds (100, 100). With 9000 ms that is
        // (0,100), (2,100), (4,100), (6,100), (100,100).
        Progress expected;
        for (int k = 0; k < empty_polls; ++k)
            expected.append(qMakePair(2 * k, 100));
        if (answered)
            expected.append(qMakePair(100, 100));
        QCOMPARE(progress, expected);
        if (answered) {
            QVERIFY(all_ff(dev().rom()));
        } else {
            // A timeout comes only once the wait reaches the bound, and no more than 10000 ms past
            // it.
            QVERIFY(waited >= erase_wait_limit);
            QVERIFY(waited < erase_wait_limit + 10000);
        }
        check_idle(*gui, *reader);
    }

    // Cancel does not stop an erase.
    void cancel_erase()
    {
        use_reader("cart=hollisk64");
        fill_chip(0x00);
        dev().set_erase_ms(9000);
        // Cancel is requested on every poll, yet the erase still finishes with result 1 and the
        // five entries of a 9000 ms erase.
        auto on_poll = connect(gui->erase_flash_thread, &WorkerThread::set_progress,
                               gui->erase_flash_thread,
                               [this](int, int) { gui->erase_flash_thread->canceled(); },
                               Qt::DirectConnection);
        run(gui->erase_flash_button, gui->erase_flash_thread);
        disconnect(on_poll);
        QCOMPARE(result, 1);
        QCOMPARE(progress.size(), 5);
        QVERIFY(all_ff(dev().rom()));
        check_idle(*gui, *reader);
    }

    // When the window goes away the erase ends after its current poll and
    // closes its link.
    void erase_shutting_down()
    {
        use_reader("cart=hollisk64");
        // The erase would last the whole bound, but with shutting_down already set it must end
        // within one 2000 ms poll plus 1000 ms of slack, reporting nothing and returning 15.
        dev().set_erase_ms(uint32_t(erase_wait_limit));
        gui->erase_flash_thread->shutting_down = true;
        const int64_t start = dev().now_ms();
        run(gui->erase_flash_button, gui->erase_flash_thread);
        QVERIFY(dev().now_ms() - start <= 2000 + 1000);
        QVERIFY(progress.isEmpty());
        QCOMPARE(result, 15);
        check_idle(*gui, *reader);
    }
};

QTEST_MAIN(FlashTest)
#include "test_flash.moc"
