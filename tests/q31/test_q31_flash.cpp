// quillow31: the cartridge report without flash section, the flash slots
// that take the 64 Mbit Hollisk only, and its writer, through the window and
// the real link over the emulated reader.
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "console.h"
#include "data_support.h"
#include "erase_flash_thread.h"
#include "flash_support.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"
#include "write_flash_thread.h"

// FlashFixture is inherited privately and supplies the shared window, the reader, the device log,
// run() and the result and progress it records. Each test picks its own cart with use_reader.
class Q31FlashTest : public QObject, private FlashFixture
{
    Q_OBJECT

private slots:
    // begin() and end() run once around all test functions, so every test uses the same window.
    void initTestCase() { begin(); }
    void cleanupTestCase() { end(); }

    void version_text()
    {
        QCOMPARE(console_lines(gui->console).value(0),
                 QString("Varnel Quillow for DOr 3.1 build 150730 started."));
        QCOMPARE(gui->windowTitle(), QString("Varnel Cart Quillow for DOr 3.1 build 150730"));
    }

    // The device section, then the cartridge section at once; the chip
    // gets no command at all.
    void cart_info()
    {
        // The image is 16 bytes short of 0x800000, and the 16-byte footer is appended, so the ROM
        // is exactly 8 MiB, the size the report prints.
        use_reader("cart=hollisk64,firmware=0215");
        const Bytes image = make_image(0x800000 - 16, 3);
        Bytes rom = image;
        const uint8_t footer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,
                                    0xFF, 0xFF, 0x08, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
        rom.insert(rom.end(), footer, footer + 16);
        dev().set_rom(rom);
        dev().clear_log();
        const int from = line_count(*gui);

        gui->cart_info_button->click();

        QCOMPARE(lines_since(*gui, from),
                 rendered({"--Device information--", "Device firmware version: 02.15",
                           "--Cartridge information--", "Developer : Misc.",
                           "MinimumSystem : WonderSwan Color", "ROM SIZE : 8388608",
                           "RAM TYPE : SRAM.", "RAM SIZE : 32768", rule()}));
        // The trace holds only three commands, so the report never walks the image, and the
        // unchanged ROM shows nothing was written.
        QCOMPARE(describe_all(dev().commands()), QStringList({"04", "80", "81 FFFF0+10"}));
        QVERIFY(dev().rom() == rom);
        // The report also fills the settings: rom_size 0x800000, save_size 0x8000 (the 32768
        // printed) and ram_type 2.
        QCOMPARE(gui->settings->rom_size, 0x800000);
        QCOMPARE(gui->settings->save_size, 0x8000);
        QCOMPARE(gui->settings->ram_type, 2);
        check_idle(*gui, *reader);
    }

    // Only the exact 64 Mbit Hollisk identifier is taken; the WonderWitch,
    // tested first, has a line of its own.
    void refused_data()
    {
        QTest::addColumn<QString>("cart");
        QTest::addColumn<QByteArray>("id"); // empty: the chip's own
        QTest::addColumn<bool>("erase");
        QTest::addColumn<QString>("line");
        const QString unknown = "Can not fount a flash cart!";
        struct Case {
            const char *name;
            const char *cart;
            QByteArray id;
            QString line;
        };
        const Case cases[] = {
            {"WonderWitch", "wonderwitch", {}, "Can not support WonderWitch!"},
            {"WonderWitch, other bytes 4 to 7", "wonderwitch", QByteArray::fromHex("04040C0C00000000"), unknown},
            {"Hollisk 64, bytes 4 to 7 not zero", "hollisk64", QByteArray::fromHex("2020FDFD00000100"), unknown},
            {"Hollisk V3", "hollisk-v3", {}, unknown},
            {"Hollisk V3 Demo", "hollisk-v3-demo", {}, unknown},
            {"mask ROM", "rom", {}, unknown},
        };
        // Every case appears once for write and once for erase, giving 12 rows.
        for (bool erase : {false, true})
            for (const Case &c : cases)
                QTest::newRow(qPrintable(QString(erase ? "erase, " : "write, ") + c.name))
                    << c.cart << c.id << erase << c.line;
    }

    void refused()
    {
        QFETCH(QString, cart);
        QFETCH(QByteArray, id);
        QFETCH(bool, erase);
        QFETCH(QString, line);
        use_reader(qPrintable("cart=" + cart));
        // The chip's identifier is replaced only when a row gives one. An empty id keeps the
        // cart's own.
        if (!id.isEmpty())
            dev().set_flash_id(reinterpret_cast<const uint8_t *>(id.constData()));
        refused_check(erase ? gui->erase_flash_button : gui->write_flash_button, line);
    }

    // Erased, written with a whole 8 MiB image (banks 128 to 255, every
    // block with 0x8A) and dumped with "Read ROM": the same bytes.
    void round_trip()
    {
        use_reader("cart=hollisk64");
        // The chip is filled with 0x00 first, so an all-0xFF ROM afterwards shows the erase did
        // the work.
        fill_chip(0x00);
        run(gui->erase_flash_button, gui->erase_flash_thread);
        QCOMPARE(result, 1);
        QVERIFY(all_ff(dev().rom()));

        const int size = 0x800000;
        const Bytes image = make_image(size, 8);
        dev().clear_log();
        const Mark before = mark();
        write_image(image);
        // The run prints the header, the file path and ">Success!", closed by one rule.
        QCOMPARE(new_lines(before),
                 QStringList() << "Write flash from file:" << path("image.ws") << ">Success!");
        QCOMPARE(new_rules(before), 1);
        QCOMPARE(progress, full_write_progress(size));
        const Commands cmds = after_probe();
        QVector<int> banks;
        // An 8 MiB image selects banks 128 to 255, 128 banks in all.
        for (int b = 128; b < 256; ++b)
            banks.append(b);
        QCOMPARE(banks_set(cmds), banks);
        // Only BLOCK-sized slices that are not all 0xFF are expected to send 0x8A, so blank blocks
        // are skipped and the count must match exactly.
        int non_blank = 0;
        for (int k = 0; k < size / BLOCK; ++k)
            non_blank += !all_ff(image, size_t(k) * BLOCK, size_t(k + 1) * BLOCK);
        QCOMPARE(count_of(cmds, 0x8A), non_blank);
        QCOMPARE(count_of(cmds, 0x88), 0);
        // The last two commands per bank, 2 × 128, must be the read-back pass.
        QCOMPARE(describe_all(cmds).mid(int(cmds.size()) - 2 * 128), read_back_wire(size));
        QVERIFY(dev().rom() == image);
        check_idle(*gui, *reader);

        // rom_size is set to the image's byte size, so the dump covers the whole written image.
        gui->settings->setRomSize(size);
        run(gui->read_flash_button, gui->read_flash_thread, path("dump.ws"));
        QCOMPARE(result, 1);
        QVERIFY(file_bytes(path("dump.ws")) == bytes_of(image));
        check_idle(*gui, *reader);
    }

    // One byte over 8 MiB: refused by the run after cmd_begin.
    void too_large()
    {
        use_reader("cart=hollisk64");
        fill_chip();
        dev().clear_log();
        const Mark before = mark();
        // The image is 0x800001 bytes, one byte over. The run fails with -2 after only "80"
        // reaches the device, with no progress and the chip left blank.
        write_image(Bytes(0x800001, 0x12));
        QCOMPARE(result, -2);
        // mid(2) skips the header and path lines that every write prints first.
        QCOMPARE(new_lines(before).mid(2), QStringList() << ">Error opening file.");
        QCOMPARE(new_rules(before), 1);
        QCOMPARE(describe_all(after_probe()), QStringList({"80"}));
        QVERIFY(progress.isEmpty());
        QVERIFY(all_ff(dev().rom()));
        check_idle(*gui, *reader);
    }

    // Only a chip that reads back as the image ends with ">Success!".
    void read_back_data() { read_back_rows(); }
    void read_back() { read_back_case("hollisk64"); }
};

QTEST_MAIN(Q31FlashTest)
#include "test_q31_flash.moc"
