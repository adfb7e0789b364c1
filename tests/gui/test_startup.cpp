// Start of the program: the device check's console lines, the program's
// identity and the choice of the translation file.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "about.h"
#include "console.h"
#include "data_support.h"
#include "gui.h"
#include "result_codes.h"
#include "settings.h"
#include "startup.h"
#include "test_support.h"
#include "window_support.h"

namespace {

// Each device_check row picks one fault, which is injected into the emulated reader before the
// window runs its device check.
enum Fault { NO_FAULT, UNPLUGGED, SETUP_FAILS, SHORT_REPLY, SILENT };

// install_translation takes a QApplication reference; the cast relies on the running instance
// being a QApplication.
QApplication &app()
{
    return *static_cast<QApplication *>(QCoreApplication::instance());
}

// The names under which install_translation looks for translation files in the directory it is
// given.
const QString JPN = QStringLiteral("varnel_jpn.qm");
const QString CHS = QStringLiteral("varnel_chs.qm");

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void device_check_data();
    void device_check();
    void program_identity();
    void translation_choice_data();
    void translation_choice();
    void translated_window();
};

void TestStartup::device_check_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("lines");

    const QStringList not_found({"Device not found!"});
    // The settings string configures the emulated reader, so these rows check how the reported
    // firmware field is printed.
    QTest::newRow("firmware 03.20") << "firmware=0320" << NO_FAULT
        << QStringList({"Device connected", "Device firmware version: 03.20"});
    // Each hex digit is printed as its own decimal value, A as 10 and F as 15, so "AF00" becomes
    // "1015.00".
    QTest::newRow("digits above 9") << "firmware=AF00" << NO_FAULT
        << QStringList({"Device connected", "Device firmware version: 1015.00"});
    // Every fault row expects the same single line, whether the device is missing, fails after
    // opening, or answers badly.
    QTest::newRow("unplugged") << "" << UNPLUGGED << not_found;
    QTest::newRow("set-up fails after FT_Open") << "" << SETUP_FAILS << not_found;
    QTest::newRow("reply one byte short") << "" << SHORT_REPLY << not_found;
    QTest::newRow("silent device") << "" << SILENT << not_found;
}

void TestStartup::device_check()
{
    QFETCH(QString, settings);
    QFETCH(Fault, fault);
    QFETCH(QStringList, lines);

    EmulatedReader reader(settings.toLatin1().constData());
    switch (fault) {
    case NO_FAULT: break;
    case UNPLUGGED: reader->unplug(); break;
    case SETUP_FAILS: reader->fail_call("FT_SetBaudRate"); break;
    case SHORT_REPLY: reader->short_reply(1, 1); break;
    case SILENT: reader->silence_from_command(1); break;
    }

    Gui gui;
    gui.setVisible(true);
    gui.startup_info();

    // The console holds the start line, then the outcome lines, then the rendered rule that ends
    // the report.
    QCOMPARE(console_lines(gui.console), QStringList({START_LINE}) + lines + rendered({rule()}));
    // No handle may stay open, including when the failure comes after FT_Open succeeded.
    QCOMPARE(reader->open_handles(), 0);
    // Whatever the outcome, the window stays usable.
    QVERIFY(gui.cart_info_button->isEnabled());
    QVERIFY(!gui.cancel_button->isEnabled());
}

void TestStartup::program_identity()
{
    set_program_identity();
    QCOMPARE(QCoreApplication::organizationName(), QString("Pellmoor"));
    QCOMPARE(QCoreApplication::applicationName(), QString("Wonderswan Cart Quillow"));
    QCOMPARE(QApplication::style()->objectName(), QString("cleanlooks"));
}

void TestStartup::translation_choice_data()
{
    QTest::addColumn<QStringList>("present"); // "jpn", "chs", "bad-jpn"
    QTest::addColumn<QString>("chosen");      // file name, or empty
    QTest::addColumn<QString>("cancel");      // Gui's "Cancel" afterwards

    // Japanese is preferred whenever its file is present, and Chinese is used only when the
    // Japanese file is absent.
    QTest::newRow("both") << QStringList({"jpn", "chs"}) << JPN << QString::fromUtf8("キャンセル");
    QTest::newRow("only Japanese") << QStringList({"jpn"}) << JPN << QString::fromUtf8("キャンセル");
    QTest::newRow("only Chinese") << QStringList({"chs"}) << CHS << QString::fromUtf8("取消");
    QTest::newRow("neither") << QStringList() << QString() << "Cancel";
    // A Japanese file that fails to load is still the one chosen, so Chinese is never tried and
    // the text stays in English.
    QTest::newRow("broken Japanese blocks Chinese") << QStringList({"bad-jpn", "chs"}) << JPN << "Cancel";
}

void TestStartup::translation_choice()
{
    QFETCH(QStringList, present);
    QFETCH(QString, chosen);
    QFETCH(QString, cancel);

    // The temporary directory holds only the files named in the row; QM_DIR is the directory the
    // real translation files are copied from.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (present.contains("jpn"))
        QVERIFY(QFile::copy(QM_DIR "/varnel_jpn.qm", dir.filePath(JPN)));
    if (present.contains("chs"))
        QVERIFY(QFile::copy(QM_DIR "/varnel_chs.qm", dir.filePath(CHS)));
    if (present.contains("bad-jpn"))
        QVERIFY(write_file(dir.filePath(JPN), "not a translation file"));

    // The translator lives on the stack, so it must be removed from the application before it goes
    // out of scope, which the last line of this test does.
    QTranslator translator;
    const QString installed = install_translation(app(), translator, dir.path());
    // On success the full path of the chosen file is returned; otherwise an empty string.
    QCOMPARE(installed, chosen.isEmpty() ? QString() : dir.path() + "/" + chosen);
    QCOMPARE(QCoreApplication::translate("Gui", "Cancel"), cancel);
    if (present.contains("bad-jpn"))
        QVERIFY(translator.isEmpty());
    // Installed exactly when a file was chosen, even an empty one.
    QCOMPARE(QCoreApplication::removeTranslator(&translator), !chosen.isEmpty());
}

void TestStartup::translated_window()
{
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QM_DIR "/varnel_jpn.qm", dir.filePath(JPN)));
    QTranslator translator;
    QVERIFY(!install_translation(app(), translator, dir.path()).isEmpty());

    {
        Gui gui;
        QCOMPARE(gui.cancel_button->text(), QString::fromUtf8("キャンセル"));
        QCOMPARE(gui.settings->title(), QString::fromUtf8("設定"));
        // A string with no translation in the file falls back to the source text.
        QCOMPARE(gui.read_flash_button->text(), QString("Read ROM")); // no translation given
        // The success line comes out translated, while the file-open error line stays in English,
        // followed by a rule after each report.
        gui.print_error(RESULT_SUCCESS);
        gui.print_error(RESULT_FILE_OPEN);
        QCOMPARE(console_lines(gui.console),
                 QStringList({QString::fromUtf8("バーネル Quillow for DOr 3.2 build 150925 started."),
                              QString::fromUtf8(">成功！")})
                     + rendered({rule()}) + QStringList({">Error opening file."}) + rendered({rule()}));

        About about(&gui);
        QCOMPARE(about.version_label->text(),
                 QString::fromUtf8("バーネル カートリッジ quillow Windows版 for DOr 3.2 build 150925"));
        QCOMPARE(about.group_box->title(), QString("Varnel Cartridge quillow"));
    }
    QVERIFY(QCoreApplication::removeTranslator(&translator));
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
