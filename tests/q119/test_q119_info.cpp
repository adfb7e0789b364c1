// The identify query of the 72-byte program: the decoded record, the device
// check at start and the "Cart Info" report.
#include <cstring>

#include <QProgressBar>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

#include "cart_device_info.h"
#include "code_tables.h"
#include "console.h"
#include "data_support.h"
#include "gui.h"
#include "settings.h"
#include "test_support.h"
#include "usb_port.h"
#include "window_support.h"


namespace {

// A footer with developer id, system, ROM code and save code in bytes 6,
// 7, 10 and 11 and every other byte 0x5A.
void set_footer(EmulatedReader &reader, int developer, int system, int rom, int save)
{
    // The footer is built in a local 16-byte array and handed over whole, so each test states only
    // the four bytes it cares about.
    uint8_t footer[16];
    std::memset(footer, 0x5A, sizeof footer);
    // Each value is cast to uint8_t, so the footers used here, whose codes run from 0 to 0xFF,
    // land unchanged.
    footer[6] = uint8_t(developer);
    footer[7] = uint8_t(system);
    footer[10] = uint8_t(rom);
    footer[11] = uint8_t(save);
    reader->set_footer(footer);
}

// Faults of the link set-up (after FT_Open gave a handle) and of the
// identify exchange (command 2, after the session command).
void inject(EmulatedReader &reader, const QString &fault)
{
    // A fault name that matches no branch, the empty string of the plain rows included, leaves the
    // reader untouched.
    if (fault == "no device") {
        reader->unplug();
    } else if (fault == "baud rate refused") {
        // Open itself succeeds here and only the named set-up call fails; the query and the GUI
        // still report this the same way as a missing device.
        reader->fail_call("FT_SetBaudRate");
    } else if (fault == "time-outs refused") {
        reader->fail_call("FT_SetTimeouts");
    } else if (fault == "short write") {
        // Cuts the write of the second command short, with 40 as the second argument. The query
        // answers -5 and the window shows the send error.
        reader->short_write(2, 40);
    } else if (fault == "status reply") {
        // The identify command goes unanswered but for one status byte.
        reader->silence_from_command(2);
        // A lone 0x0F arrives one second later on the emulated clock. The query returns 0 for it,
        // just as it does for silence.
        reader->receive_at(reader->now_ms() + 1000, {0x0F});
    } else if (fault == "silence") {
        reader->silence_from_command(2);
    }
}

// Translates some of the query's texts.
class Translations : public QTranslator
{
public:
    // Keys have the form "Logic/Unknown developer", matching the context and source that
    // translated_texts installs.
    QMap<QString, QString> texts; // "context/source" to translation
    // An unloaded QTranslator reports itself empty. Overriding this keeps the hand-filled one from
    // counting as empty once it is installed.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // An unknown key gives an empty QString, and Qt then falls back to the source text, so
        // texts left out of the map show untranslated.
        return texts.value(QString("%1/%2").arg(context, source));
    }
};

} // namespace

// Qt Test runs the private slots in declared order, and each *_data slot feeds the rows of the
// test named like it.
class CartInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void code_tables();
    void every_code();
    void read_cart_info_data();
    void read_cart_info();
    void startup_lines_data();
    void startup_lines();
    void report_lines();
    void report_failures_data();
    void report_failures();
    void translated_texts_data();
    void translated_texts();
};

void CartInfoTest::code_tables()
{
    // Indexed by code from 0 to 10. For example, code 5 gives 0x300000 (3 MiB), while codes 0 and
    // 10 both give 0.
    const int rom_sizes[] = {0, 0x40000, 0x80000, 0x100000, 0x200000, 0x300000,
                             0x400000, 0x600000, 0x800000, 0x1000000, 0};
    for (int code = 0; code <= 10; ++code)
        QCOMPARE(rom_size_of_code((unsigned char)code), rom_sizes[code]);
    // A code far past the table, 0xFF, must also give 0 rather than read out of range.
    QCOMPARE(rom_size_of_code(0xFF), 0);

    // Each row pairs a code with the expected size and type. Codes 0x05, 0x30 and 0xFF sit between
    // or past the known codes and must give 0 for both.
    const struct { int code, size, type; } saves[] = {
        {0x00, 0, 0},       {0x01, 0x2000, 1}, {0x02, 0x8000, 1}, {0x03, 0x20000, 1},
        {0x04, 0x40000, 1}, {0x05, 0, 0},      {0x10, 0x80, 2},   {0x20, 0x800, 2},
        {0x50, 0x400, 2},   {0x30, 0, 0},      {0xFF, 0, 0},
    };
    for (const auto &s : saves) {
        QCOMPARE(save_size_of_code((unsigned char)s.code), s.size);
        QCOMPARE(save_type_of_code((unsigned char)s.code), s.type);
    }
}

// Every row of the 1.19 code tables, the row that differs named: the
// developer table row by row, every ROM size code and save code from 0 to
// 255 (save types: 1 SRAM, 2 EEPROM).
void CartInfoTest::every_code()
{
    // Only codes 1 to 9 are listed; value(code, 0) at the check below makes every other code
    // expect size 0.
    const QMap<int, int> rom_sizes{{1, 0x40000}, {2, 0x80000},  {3, 0x100000},
                                   {4, 0x200000}, {5, 0x300000}, {6, 0x400000},
                                   {7, 0x600000}, {8, 0x800000}, {9, 0x1000000}};
    // code: save type, save size
    const QMap<int, QPair<int, int>> saves{
        {0x01, {1, 0x2000}}, {0x02, {1, 0x8000}}, {0x03, {1, 0x20000}}, {0x04, {1, 0x40000}},
        {0x10, {2, 0x80}}, {0x20, {2, 0x800}}, {0x50, {2, 0x400}},
    };

    // Every mismatch is collected before the single QVERIFY2, so one run names all wrong rows,
    // developer table rows included.
    QStringList wrong = developer_table_differences();
    for (int code = 0; code < 256; ++code) {
        const unsigned char c = uchar(code);
        if (rom_size_of_code(c) != rom_sizes.value(code, 0))
            wrong << QString::asprintf("ROM size code 0x%02X: %d", code, rom_size_of_code(c));
        const QPair<int, int> save(save_type_of_code(c), save_size_of_code(c));
        // Codes absent from the map must give type 0 and size 0.
        if (save != saves.value(code, qMakePair(0, 0)))
            wrong << QString::asprintf("save code 0x%02X: type %d, %d bytes", code, save.first,
                                       save.second);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
}

void CartInfoTest::read_cart_info_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("footer"); // developer, system, ROM code, save code
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("developer");
    QTest::addColumn<QString>("system");
    QTest::addColumn<int>("rom_size");
    QTest::addColumn<int>("save_size");
    QTest::addColumn<QString>("digits");

    const QString fw = "firmware=0119";
    // An empty footer list keeps the reader's own footer, which decodes to the sample cartridge's
    // values.
    QTest::newRow("sample cartridge") << fw << "" << QList<int>() << 1
        << "Bandai (and misc.)" << "WonderSwan Color" << 0x80000 << 0x8000 << "0 1 1 9";
    QTest::newRow("first row, system 0, ROM 1, save 0x10") << fw << "" << QList<int>{0x00, 0, 1, 0x10}
        << 1 << "Misc." << "WonderSwan" << 0x40000 << 0x80 << "0 1 1 9";
    QTest::newRow("last row, ROM 5, save 0x50") << fw << "" << QList<int>{0x36, 2, 5, 0x50}
        << 1 << "Capcom" << "WonderSwan Color" << 0x300000 << 0x400 << "0 1 1 9";
    // System byte 0xFF still decodes as WonderSwan Color, like 2 in the row above, and save code
    // 0x05 gives size 0.
    QTest::newRow("unknown id, ROM 7, save 0x05") << fw << "" << QList<int>{0x09, 0xFF, 7, 0x05}
        << 1 << "Unknown developer" << "WonderSwan Color" << 0x600000 << 0 << "0 1 1 9";
    // Each firmware hex digit is kept as its own number, so "01AF" becomes 0, 1, 10 and 15. ROM
    // code 10 gives size 0.
    QTest::newRow("ROM 10, firmware nibbles above 9") << "firmware=01AF" << ""
        << QList<int>{0x01, 0, 10, 0x00} << 1 << "Bandai (and misc.)" << "WonderSwan" << 0 << 0
        << "0 1 10 15";
    // Fault rows supply only four columns. read_cart_info returns before fetching the rest,
    // because their result is never 1.
    QTest::newRow("no device") << fw << "no device" << QList<int>() << -8;
    QTest::newRow("identify not written whole") << fw << "short write" << QList<int>() << -5;
    QTest::newRow("status byte for a reply") << fw << "status reply" << QList<int>() << 0;
    QTest::newRow("no reply") << fw << "silence" << QList<int>() << 0;
}

void CartInfoTest::read_cart_info()
{
    QFETCH(QString, settings);
    QFETCH(QString, fault);
    QFETCH(QList<int>, footer);
    QFETCH(int, result);
    EmulatedReader reader(qPrintable(settings));
    if (!footer.isEmpty())
        set_footer(reader, footer[0], footer[1], footer[2], footer[3]);
    inject(reader, fault);

    CartDeviceInfo info;
    // Filling the struct with 0x77 makes any write visible; failure rows check that the first
    // developer byte kept it.
    std::memset(&info, 0x77, sizeof info);
    // The port is handed over unopened, and read_cart_info opens it itself.
    USBPortWin port;
    QCOMPARE(Logic::read_cart_info(&port, &info), result);
    // The query closes its link on every path but a failed open.
    QCOMPARE(reader->open_handles(), 0);
    port.close();

    const QStringList sent = describe_all(reader->commands());
    // A -8 result means the link never opened, so the reader saw no command at all.
    if (result == -8) {
        QVERIFY(sent.isEmpty());
    } else if (fault != "short write") {
        QCOMPARE(sent, QStringList({"09", "04"}));
    }
    if (result != 1) {
        // Left as it was.
        QCOMPARE(int((unsigned char)info.developer[0]), 0x77);
        return;
    }
    QFETCH(QString, developer);
    QFETCH(QString, system);
    QFETCH(int, rom_size);
    QFETCH(int, save_size);
    QFETCH(QString, digits);
    QCOMPARE(field_text(info.developer, sizeof info.developer), developer);
    QCOMPARE(field_text(info.system, sizeof info.system), system);
    QCOMPARE(info.rom_size, rom_size);
    QCOMPARE(info.save_size, save_size);
    // The four firmware digits are joined with spaces so that they compare against one column
    // string.
    QCOMPARE(QString("%1 %2 %3 %4").arg(info.firmware_digits[0]).arg(info.firmware_digits[1])
                 .arg(info.firmware_digits[2]).arg(info.firmware_digits[3]),
             digits);
}

void CartInfoTest::startup_lines_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("lines");
    const QString banner = "Wonderswan Corvane version 1.19 started.";
    // Only a full identify reply gives the connected lines. Every fault row below ends in the same
    // "Device not found!" line.
    QTest::newRow("device") << ""
        << QStringList{banner, "Device connected", "Device firmware version: 01.19", rule()};
    QTest::newRow("no device") << "no device" << QStringList{banner, "Device not found!", rule()};
    QTest::newRow("baud rate refused") << "baud rate refused"
        << QStringList{banner, "Device not found!", rule()};
    QTest::newRow("time-outs refused") << "time-outs refused"
        << QStringList{banner, "Device not found!", rule()};
    QTest::newRow("status byte reply") << "status reply"
        << QStringList{banner, "Device not found!", rule()};
    QTest::newRow("identify not written") << "short write"
        << QStringList{banner, "Device not found!", rule()};
}

void CartInfoTest::startup_lines()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    EmulatedReader reader("firmware=0119");
    inject(reader, fault);
    Gui gui;
    gui.startup_info();
    QCOMPARE(console_lines(gui.console), rendered(lines));
    // After the start-up query, the reader must hold no open handle and the buttons must be back
    // in the idle state.
    QCOMPARE(reader->open_handles(), 0);
    QVERIFY(buttons_are(gui, IDLE));
}

void CartInfoTest::report_lines()
{
    EmulatedReader reader("firmware=0119");
    Gui gui;
    gui.startup_info();
    // No device handle stays open, and the window is usable before and after.
    QVERIFY(buttons_are(gui, IDLE));
    // Setting the bar to 4 of 10 lets the check below prove that the report leaves it alone.
    gui.progress_bar->setRange(0, 10);
    gui.progress_bar->setValue(4);
    // Only lines printed after this count are compared, so the start-up lines drop out.
    const int from = line_count(gui);
    gui.cart_info_button->click();
    // Because "next" follows "RAM size" directly, the report is complete once the click returns,
    // and it prints no closing rule.
    gui.console->print("next");
    QCOMPARE(lines_since(gui, from),
             rendered({"--Device information--", "Device firmware version: 01.19",
                       "\n--Cartridge information--", "Developer: Bandai (and misc.)",
                       "Support mini systen: WonderSwan Color", "ROM size: 0x80000",
                       "RAM size: 0x8000", "next"}));
    // The report leaves the window as it was.
    QCOMPARE(gui.progress_bar->value(), 4);
    QVERIFY(buttons_are(gui, IDLE));
    QCOMPARE(reader->open_handles(), 0);
    // The report must not store the ROM size it read into the settings.
    QCOMPARE(gui.settings->rom_size, 0);
}

void CartInfoTest::report_failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    // Every fault of the link set-up maps to the same opening error, and the two reply faults
    // share one line.
    QTest::newRow("no device") << "no device" << ">Error opening device.";
    QTest::newRow("baud rate refused") << "baud rate refused" << ">Error opening device.";
    QTest::newRow("time-outs refused") << "time-outs refused" << ">Error opening device.";
    QTest::newRow("identify not written") << "short write" << ">Error sending data to device.";
    QTest::newRow("status byte reply") << "status reply" << ">Operation failure.";
    QTest::newRow("no reply") << "silence" << ">Operation failure.";
}

void CartInfoTest::report_failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    EmulatedReader reader("firmware=0119");
    Gui gui;
    inject(reader, fault);
    gui.progress_bar->setRange(0, 10);
    gui.progress_bar->setValue(4);
    const int from = line_count(gui);
    gui.cart_info_button->click();
    // A failed report prints exactly one error line, then the rule.
    QCOMPARE(lines_since(gui, from), rendered({line, rule()}));
    check_idle(gui, reader);
}

void CartInfoTest::translated_texts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<int>>("footer");
    // Developer 0x09 decodes as unknown and system 1 as WonderSwan Color, so each footer brings
    // out the text under test.
    const QList<int> unknown_dev{0x09, 0, 1, 0};
    const QList<int> color{0x01, 1, 1, 0};
    QTest::newRow("non-ASCII, fits") << "Unknown developer" << QString::fromUtf8("未知的开发商")
        << QString::fromUtf8("Developer: 未知的开发商") << unknown_dev;
    // The developer text is cut at 79 bytes, so 79 single-byte letters pass whole and 200 are cut
    // to 79.
    QTest::newRow("79 bytes fit exactly") << "Unknown developer" << QString(79, 'd')
        << "Developer: " + QString(79, 'd') << unknown_dev;
    QTest::newRow("ASCII too long: cut") << "Unknown developer" << QString(200, 'd')
        << "Developer: " + QString(79, 'd') << unknown_dev;
    // Eleven three-byte characters do not fit 31 bytes: ten stay, whole.
    QTest::newRow("non-ASCII too long: cut at a character")
        << "WonderSwan Color" << QString::fromUtf8("彩色彩色彩色彩色彩色彩")
        << QString::fromUtf8("Support mini systen: 彩色彩色彩色彩色彩色") << color;
    // Each 0xE9 takes two UTF-8 bytes. 2 + 14 × 2 = 30 fits 31 bytes, but a fifteenth would make
    // 32, so 14 stay and none is split.
    QTest::newRow("two-byte characters across the end")
        << "WonderSwan Color" << "ab" + QString(20, QChar(0xE9))
        << "Support mini systen: ab" + QString(14, QChar(0xE9)) << color;
}

void CartInfoTest::translated_texts()
{
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(QString, shown);
    QFETCH(QList<int>, footer);
    EmulatedReader reader("firmware=0119");
    set_footer(reader, footer[0], footer[1], footer[2], footer[3]);
    Translations translations;
    // The key must match the "context/source" form that translate builds, with Logic as the
    // context.
    translations.texts["Logic/" + source] = translation;
    // The translator is installed only around show_info and removed before it goes out of scope,
    // so no other test sees it.
    QCoreApplication::installTranslator(&translations);
    Gui gui;
    gui.show_info();
    QCoreApplication::removeTranslator(&translations);
    // On failure the whole console is printed, joined with '|', to show what appeared instead.
    QVERIFY2(console_lines(gui.console).contains(shown),
             qPrintable(console_lines(gui.console).join('|')));
}

// The class is declared in this .cpp with Q_OBJECT, so the moc output for this file must be
// included here.
QTEST_MAIN(CartInfoTest)
#include "test_q119_info.moc"
