// "Cart Info": footer decoding, flash-chip identification and the report
// in the console, through the window and the emulated reader.
#include <cstring>

#include <QComboBox>
#include <QtTest>

#include "abstract_port.h"
#include "cart_info.h"
#include "code_tables.h"
#include "data_support.h"
#include "flash_cart.h"
#include "gui.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"

namespace {

// Two hex digits per byte: "01000201" gives the bytes 01 00 02 01.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A 16-byte footer with the four decoded bytes in their places and every
// other byte set to fill.
QByteArray footer_of(const QByteArray &fields, char fill)
{
    QByteArray footer(16, fill);
    // The fields land at footer offsets 6, 7, 10 and 11; the decoder is handed footer + 6, so from
    // its start they sit at 0, 1, 4 and 5.
    footer[6] = fields[0];
    footer[7] = fields[1];
    footer[10] = fields[2];
    footer[11] = fields[3];
    return footer;
}

// The settings panel: three fields and the entries their combo boxes show.
QList<int> panel(const Gui &gui)
{
    // Six values, the three fields first and then the three combo indexes, compared as one list.
    const Settings *s = gui.settings;
    return {s->rom_size, s->save_size, s->ram_type, s->rom_combo->currentIndex(),
            s->ram_size_combo->currentIndex(), s->ram_type_combo->currentIndex()};
}

// A panel that differs from everything a report sets.
void preset_panel(Gui &gui)
{
    // None of these values is one that a report row expects, so a report that leaves the panel
    // alone is noticed.
    gui.settings->setRomSize(0x200000);
    gui.settings->setSaveSize(0x40000);
    gui.settings->setRamType(2);
}

QStringList cart_section(const QString &developer, const QString &system, int rom_size,
                         const QString &type, int save_size)
{
    // The section lines in the order the report prints them, closed by the rule.
    return {"--Cartridge information--", "Developer : " + developer,
            "MinimumSystem : " + system, "ROM SIZE : " + QString::number(rom_size),
            "RAM TYPE : " + type + ".", "RAM SIZE : " + QString::number(save_size), rule()};
}

} // namespace

class CartReportTest : public QObject
{
    Q_OBJECT

private slots:
    void decode_footer_data();
    void decode_footer();
    void code_tables();
    void report_data();
    void report();
    void flash_identification_data();
    void flash_identification();
    void probe_sequence_and_second_report();
    void device_gone_after_query();
    void device_query_fails_data();
    void device_query_fails();
};

void CartReportTest::decode_footer_data()
{
    // fields: developer id, minimum system, ROM size code, save code
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("developer");
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("rom_size");
    QTest::addColumn<int>("save_type");
    QTest::addColumn<int>("save_size");

    // With all four bytes 0xFF, nothing decodes except the minimum system, which reads as
    // WonderSwan Color; a zero system byte reads as WonderSwan.
    QTest::newRow("blank flash, all 0xFF") << hex("FFFFFFFF") << "unknow" << "WonderSwan Color" << 0 << 0 << 0;
    QTest::newRow("all zero") << hex("00000000") << "Misc." << "WonderSwan" << 0 << 0 << 0;
    // Developer 01, system 00, ROM code 02 gives 0x80000 bytes (4 Mbit), and save code 01 gives
    // save type 2 with 0x2000 bytes.
    QTest::newRow("Bandai 4 Mbit, 64 Kbit SRAM") << hex("01000201") << "Bandai (and misc.)" << "WonderSwan" << 0x80000 << 2 << 0x2000;
    QTest::newRow("id 0x09 between rows") << hex("09010302") << "unknow" << "WonderSwan Color" << 0x100000 << 2 << 0x8000;
    QTest::newRow("0x0A after the gap") << hex("0A000403") << "Coconuts Japan" << "WonderSwan" << 0x200000 << 2 << 0x20000;
    QTest::newRow("longest name") << hex("18000604") << "Naxat (Mechanic Arms? Media Entertainment?)" << "WonderSwan" << 0x400000 << 2 << 0x40000;
    QTest::newRow("last row, Capcom") << hex("36010805") << "Capcom" << "WonderSwan Color" << 0x800000 << 2 << 0x80000;
    // Save codes 0x10, 0x20 and 0x50 give type 1 with 128, 2048 and 1024 bytes, so the size does
    // not grow with the code.
    QTest::newRow("128 Mbit, EEPROM 1 Kbit") << hex("2F000910") << "Gust" << "WonderSwan" << 0x1000000 << 1 << 128;
    // ROM codes 5 and 7 lie between valid codes and give a ROM size of 0, while the save code
    // still decodes.
    QTest::newRow("ROM code 5, EEPROM 16 Kbit") << hex("2D000520") << "Namco" << "WonderSwan" << 0 << 1 << 2048;
    QTest::newRow("ROM code 7, EEPROM 8 Kbit") << hex("28000750") << "Squaresoft" << "WonderSwan" << 0 << 1 << 1024;
    // An unknown save code gives type 0 and size 0, like an unknown ROM code.
    QTest::newRow("ROM code 1, save code 6") << hex("0E000106") << "Banpresto" << "WonderSwan" << 0 << 0 << 0;
    QTest::newRow("ROM code 10, save code 0x11") << hex("37FF0A11") << "unknow" << "WonderSwan Color" << 0 << 0 << 0;
}

void CartReportTest::decode_footer()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, developer);
    QFETCH(QString, system);
    QFETCH(int, rom_size);
    QFETCH(int, save_type);
    QFETCH(int, save_size);

    // The bytes that are not decoded must not matter.
    for (char fill : {'\x00', '\x5A'}) {
        const QByteArray footer = footer_of(fields, fill);
        CartInfo info;
        info.developer = "stale";
        info.system = "stale";
        // Every field starts out stale, so a decoder that leaves a field untouched fails the
        // comparison.
        info.rom_size = info.save_size = info.save_type = 77;
        // The decoder returns 1 for every row, unknown codes included.
        QCOMPARE(decode_cart_footer(reinterpret_cast<const unsigned char *>(footer.constData()) + 6, &info), 1);
        QCOMPARE(info.developer, developer);
        QCOMPARE(info.system, system);
        QCOMPARE(info.rom_size, rom_size);
        QCOMPARE(info.save_type, save_type);
        QCOMPARE(info.save_size, save_size);
    }
}

// Every row of each code table, the row that differs named: the developer
// table row by row, and every developer id, ROM size code and save code from
// 0 to 255 through the decoder.
void CartReportTest::code_tables()
{
    // Only the valid codes are listed; value(code, 0) and the (0, 0) default stand for every other
    // code from 0 to 255.
    const QMap<int, int> rom_sizes{{2, 0x80000}, {3, 0x100000}, {4, 0x200000},
                                   {6, 0x400000}, {8, 0x800000}, {9, 0x1000000}};
    // code: save type, save size
    const QMap<int, QPair<int, int>> saves{
        {0x01, {2, 0x2000}}, {0x02, {2, 0x8000}}, {0x03, {2, 0x20000}}, {0x04, {2, 0x40000}},
        {0x05, {2, 0x80000}}, {0x10, {1, 128}}, {0x20, {1, 2048}}, {0x50, {1, 1024}},
    };

    // The table's own differences come first and each decoder mismatch is appended, so one failure
    // names every wrong row.
    QStringList wrong = developer_table_differences();
    QMap<int, QString> names;
    for (const auto &row : expected_developers())
        names.insert(row.first, row.second);
    for (int code = 0; code < 256; ++code) {
        // One code fills the developer byte (0), the ROM size byte (4) and the save byte (5) at
        // once; the system byte (1) stays 0.
        unsigned char fields[6] = {};
        fields[0] = fields[4] = fields[5] = uchar(code);
        CartInfo info;
        decode_cart_footer(fields, &info);
        // Any id missing from expected_developers must decode to "unknow".
        if (info.developer != names.value(code, "unknow"))
            wrong << QString::asprintf("developer id 0x%02X: ", code) + info.developer;
        if (info.rom_size != rom_sizes.value(code, 0))
            wrong << QString::asprintf("ROM size code 0x%02X: %d", code, info.rom_size);
        if (qMakePair(info.save_type, info.save_size) != saves.value(code, qMakePair(0, 0)))
            wrong << QString::asprintf("save code 0x%02X: type %d, %d bytes", code,
                                       info.save_type, info.save_size);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void CartReportTest::report_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QByteArray>("footer");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QList<int>>("panel_after");

    // A blank footer on a Hollisk 64Mbit: firmware 0215 prints as 02.15, and the panel ends at
    // zero with every combo at entry 0.
    QTest::newRow("blank Hollisk 64Mbit")
        << "cart=hollisk64,firmware=0215" << QByteArray(16, '\xFF')
        << (QStringList{"--Device information--", "Device firmware version: 02.15",
                        "\n--Flash information--", "Found Hollisk (64Mbit)!", ""}
            + cart_section("unknow", "WonderSwan Color", 0, "NONE", 0))
        << QList<int>{0, 0, 0, 0, 0, 0};
    // Without a firmware setting, the expected version line is 03.20; ROM code 2 and EEPROM code
    // 0x10 give combo indexes 1, 6 and 1.
    QTest::newRow("EEPROM 0x10")
        << "cart=rom,save=eeprom:128" << footer_of(hex("01000210"), 0)
        << (QStringList{"--Device information--", "Device firmware version: 03.20",
                        "\n--Flash information--", "Can not fount a flash cart!", ""}
            + cart_section("Bandai (and misc.)", "WonderSwan", 524288, "EEP", 128))
        << QList<int>{0x80000, 128, 1, 1, 6, 1};
    // The system byte 01 reads as WonderSwan Color; the firmware bytes 0A and 0F appear as 010.015
    // in the expected line.
    QTest::newRow("ROM code 8, save code 2")
        << "cart=rom,firmware=0A0F" << footer_of(hex("00010802"), 0)
        << (QStringList{"--Device information--", "Device firmware version: 010.015",
                        "\n--Flash information--", "Can not fount a flash cart!", ""}
            + cart_section("Misc.", "WonderSwan Color", 8388608, "SRAM", 32768))
        << QList<int>{0x800000, 0x8000, 2, 5, 2, 2};
    // Developer 9, ROM code 7 and save code 6 are all unknown, and the preset panel is still set
    // to zero.
    QTest::newRow("unknown codes")
        << "cart=rom" << footer_of(hex("09000706"), 0)
        << (QStringList{"--Device information--", "Device firmware version: 03.20",
                        "\n--Flash information--", "Can not fount a flash cart!", ""}
            + cart_section("unknow", "WonderSwan", 0, "NONE", 0))
        << QList<int>{0, 0, 0, 0, 0, 0};
}

// The whole report, then the panel set from the footer.
void CartReportTest::report()
{
    QFETCH(QString, settings);
    QFETCH(QByteArray, footer);
    QFETCH(QStringList, report);
    QFETCH(QList<int>, panel_after);

    // A bad settings text ends the test program.
    EmulatedReader reader(settings.toLatin1().constData());
    // The footer is placed before the window exists, so the first report reads it.
    reader->set_footer(reinterpret_cast<const uint8_t *>(footer.constData()));
    Gui gui;
    preset_panel(gui);
    // Entries printed before show_info, the start line among them, are left out of the comparison.
    const int from = line_count(gui);

    gui.show_info();

    QCOMPARE(lines_since(gui, from), rendered(report));
    QCOMPARE(panel(gui), panel_after);
    check_idle(gui, reader);
}

void CartReportTest::flash_identification_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QByteArray>("id"); // empty: the chip's own
    QTest::addColumn<QString>("line");

    QTest::newRow("WonderWitch") << "cart=wonderwitch" << QByteArray() << "Found WonderWitch (4Mbit)!";
    // A WonderWitch is still found with bytes 4 to 7 changed, so those bytes take no part in its
    // match.
    QTest::newRow("WonderWitch, other bytes 4..7") << "cart=wonderwitch" << hex("04040C0C12345678") << "Found WonderWitch (4Mbit)!";
    QTest::newRow("Hollisk 64Mbit") << "cart=hollisk64" << QByteArray() << "Found Hollisk (64Mbit)!";
    QTest::newRow("Hollisk V3") << "cart=hollisk-v3" << QByteArray() << "Found Hollisk V3 (32Mbit)!";
    QTest::newRow("Hollisk V3 Demo") << "cart=hollisk-v3-demo" << QByteArray() << "Found Hollisk V3 Demo (32Mbit)!";
    // A single bit changed or two bytes swapped each leave the id unmatched.
    QTest::newRow("one bit off: 20 20 FD FC") << "cart=hollisk64" << hex("2020FDFC00000000") << "Can not fount a flash cart!";
    QTest::newRow("bytes swapped: 20 20 56 FD") << "cart=hollisk-v3" << hex("202056FD00000000") << "Can not fount a flash cart!";
    QTest::newRow("mask ROM") << "cart=rom" << QByteArray() << "Can not fount a flash cart!";
    QTest::newRow("empty slot") << "cart=none" << QByteArray() << "Can not fount a flash cart!";
}

// The flash line of the report, and the row that the flash operations get:
// its capacity and write command agree with the chip.
void CartReportTest::flash_identification()
{
    QFETCH(QString, settings);
    QFETCH(QByteArray, id);
    QFETCH(QString, line);

    EmulatedReader reader(settings.toLatin1().constData());
    // An empty id keeps the emulated chip's own id.
    if (!id.isEmpty())
        reader->set_flash_id(reinterpret_cast<const uint8_t *>(id.constData()));
    Gui gui;
    const int from = line_count(gui);

    gui.show_info();

    const QStringList lines = lines_since(gui, from);
    const QStringList flash_section = rendered({"\n--Flash information--", line, ""});
    // Entries 0 and 1 hold the device heading and firmware line, so the flash section starts at
    // entry 2.
    QCOMPARE(lines.mid(2, flash_section.size()), flash_section);

    // flash_id holds the id the report's probe read, and find_flash_cart gives the row that the
    // flash operations would then use.
    const FlashCartEntry *entry = find_flash_cart(flash_id);
    const emu::FlashChip *chip = emu::flash_chip(reader->config().cart);
    if (line.startsWith("Found")) {
        QVERIFY(entry);
        QVERIFY(chip);
        QCOMPARE(QString(entry->found_text), line);
        QCOMPARE(uint32_t(entry->capacity), chip->capacity);
        // use_alt_write must be set exactly when the emulated chip writes with command 0x8A.
        QCOMPARE(entry->use_alt_write, chip->write_command == 0x8A);
        QCOMPARE(entry->id_key, flash_id_key(chip->id));
    } else {
        QVERIFY(!entry);
    }
    QCOMPARE(reader->open_handles(), 0);
}

// The report's probe resets the chip before the unlock cycles; the probe of
// the flash operations does not. A second press repeats the whole report.
void CartReportTest::probe_sequence_and_second_report()
{
    EmulatedReader reader("cart=hollisk64");
    Gui gui;
    // Counting starts after the window's construction, so only the report's commands are
    // described.
    int sent = reader->command_count();
    int from = line_count(gui);

    gui.show_info();
    const QStringList first = lines_since(gui, from);
    // The 83 20000<F0 write before the AA, 55 and 90 writes is the reset named above; the probe
    // ends with a second F0 write before the footer reads.
    QCOMPARE(describe_all(commands_since(reader.device(), sent)),
             QStringList({"04", "80", "84 C0002=0", "83 20000<F0", "83 20AAA<AA",
                          "83 20554<55", "83 20AAA<90", "82 20000+8", "83 20000<F0",
                          "81 FFFF0+10", "80", "81 FFFF0+10"}));

    from = line_count(gui);
    gui.show_info();
    // A second press prints the same lines as the first.
    QCOMPARE(lines_since(gui, from), first);

    sent = reader->command_count();
    // The caller owns the port and deletes it once the probe is done.
    AbstractPort *link = gui.create_port();
    flash_probe(link, false);
    delete link;
    // Called with false, the probe starts at the 84 bank command, with neither the device query
    // nor the first F0 write.
    QCOMPARE(describe_all(commands_since(reader.device(), sent)),
             QStringList({"80", "84 C0002=0", "83 20AAA<AA", "83 20554<55", "83 20AAA<90",
                          "82 20000+8", "83 20000<F0", "81 FFFF0+10"}));
    const emu::FlashChip *chip = emu::flash_chip(emu::CartKind::Hollisk64);
    // The probe fills the global flash_id with the chip id and flash_footer with the last 16 bytes
    // of ROM bank 255.
    QVERIFY(std::memcmp(flash_id, chip->id, 8) == 0);
    QVERIFY(bytes_of(flash_footer, 16) == bytes_of(reader->rom_bank(255)).right(16));
    QCOMPARE(reader->open_handles(), 0);
}

// Gone right after the device query: the probe and the footer read get
// nothing, and the report is that of an all-zero footer.
void CartReportTest::device_gone_after_query()
{
    EmulatedReader reader("cart=hollisk64");
    Gui gui;
    preset_panel(gui);
    const int sent = reader->command_count();
    // Only the device query still gets through, so the firmware line prints 03.20 while the probe
    // and footer read get nothing.
    reader->unplug_after_command(sent + 1);
    const int from = line_count(gui);

    gui.show_info();

    // An empty read decodes as an all-zero footer: developer Misc., system WonderSwan.
    QCOMPARE(lines_since(gui, from),
             rendered(QStringList{"--Device information--", "Device firmware version: 03.20",
                                  "\n--Flash information--", "Can not fount a flash cart!", ""}
                      + cart_section("Misc.", "WonderSwan", 0, "NONE", 0)));
    // Unlike a failed device query, this run overwrites the preset panel with zeros.
    QCOMPARE(panel(gui), QList<int>({0, 0, 0, 0, 0, 0}));
    // No command after the query reaches the device.
    QCOMPARE(reader->command_count(), sent + 1);
    check_idle(gui, reader);
}

void CartReportTest::device_query_fails_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    // Each row name gives the result code its fault is expected to produce.
    QTest::newRow("no device (-8)") << "unplug" << ">Error opening device.";
    QTest::newRow("packet not sent whole (-5)") << "write" << ">Error sending data to device.";
    QTest::newRow("short reply (0)") << "short" << ">Operation failure.";
}

// The result line and the rule; no probe, and the panel keeps its values.
void CartReportTest::device_query_fails()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);

    EmulatedReader reader("cart=hollisk64");
    Gui gui;
    preset_panel(gui);
    const QList<int> before = panel(gui);
    const int sent = reader->command_count();
    // The reader is unplugged before the run, FT_Write fails, or the reply to the first command
    // comes back one byte short.
    if (fault == "unplug")
        reader->unplug();
    else if (fault == "write")
        reader->fail_call("FT_Write");
    else
        reader->short_reply(sent + 1, 1);
    const int from = line_count(gui);

    gui.show_info();

    QCOMPARE(lines_since(gui, from), rendered({line, rule()}));
    // At most the device query itself reaches the device.
    QVERIFY(reader->command_count() <= sent + 1);
    // The preset panel keeps its values after a failed query.
    QCOMPARE(panel(gui), before);
    check_idle(gui, reader);
}

QTEST_MAIN(CartReportTest)
#include "test_cart_report.moc"
