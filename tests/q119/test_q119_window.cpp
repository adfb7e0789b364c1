// The 72-byte program's window, settings panel, result report and about box.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "about.h"
#include "console.h"
#include "erase_thread.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"
#include "write_flash_thread.h"
#include "write_ram_thread.h"

namespace {

// Collects the item texts of a combo box in index order, so a whole list can be checked in one
// QCOMPARE; a box with no items gives an empty list.
QStringList entries(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The widgets of a box layout from the top, with the spacings as "space N".
QStringList column(const QBoxLayout *box)
{
    // Only buttons, labels and spacers are reported, so the list can be shorter than count() when
    // the layout holds anything else.
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem *item = box->itemAt(i);
        // Buttons are tried first and carry their stretch factor, as in "Cart Info/32". Labels
        // give their text alone. A spacer with stretch 0 is a fixed spacing and is shown by its
        // hinted height. Any other spacer becomes "stretch".
        if (auto *button = qobject_cast<QPushButton *>(item->widget()))
            items << button->text() + "/" + QString::number(box->stretch(i));
        else if (auto *label = qobject_cast<QLabel *>(item->widget()))
            items << label->text();
        else if (item->spacerItem() && box->stretch(i) == 0)
            items << "space " + QString::number(item->spacerItem()->sizeHint().height());
        else if (item->spacerItem())
            items << "stretch";
    }
    return items;
}

} // namespace

// Each private slot is a Qt Test function, run in declaration order by QTEST_MAIN. A slot ending
// in _data supplies the rows for the slot of the same name without that suffix.
class Window119Test : public QObject
{
    Q_OBJECT

private slots:
    void fresh_panel();
    void panel_entries_data();
    void panel_entries();
    void panel_setters();
    void window_layout();
    void button_states();
    void unsupported_operations();
    void print_error_data();
    void print_error();
    void about_box();
};

// A Settings built with no parent starts at the first entry of every combo box, with the checksum
// box unchecked and every stored value zero.
void Window119Test::fresh_panel()
{
    Settings panel(nullptr);
    QCOMPARE(panel.title(), QString("Settings"));
    QCOMPARE(entries(panel.rom_combo),
             QStringList({"AUTO DETECT", "2 Mb", "4 Mb", "8 Mb", "16 Mb", "24 Mb", "32 Mb",
                          "48 Mb", "64 Mb", "128 Mb"}));
    QCOMPARE(entries(panel.ram_size_combo),
             QStringList({"AUTO DETECT", "64 Kb", "256 Kb", "1 Mb", "2 Mb", "1 Kb EEP",
                          "8 Kb EEP", "16 Kb EEP"}));
    QCOMPARE(entries(panel.ram_type_combo), QStringList({"AUTO DETECT", "SRAM", "EEP"}));
    QCOMPARE(entries(panel.language_combo), QStringList({"Local"}));
    // column() would also list any spacer or button, so the labels box must hold exactly these
    // four labels.
    QCOMPARE(column(panel.labels_box),
             QStringList({"ROM SIZE:", "RAM SIZE:", "RAM TYPE:", "LANGUAGE:"}));
    for (QComboBox *c : {panel.rom_combo, panel.ram_size_combo, panel.ram_type_combo,
                         panel.language_combo})
        QCOMPARE(c->currentIndex(), 0);
    QCOMPARE(panel.csum_check_box->text(), QString("Check rom checksum"));
    QCOMPARE(panel.csum_check_box->checkState(), Qt::Unchecked);
    // Casting the bool to int lets all four stored values be compared as one list.
    QCOMPARE(QList<int>({panel.rom_size, panel.save_size, panel.ram_type, int(panel.csum_check)}),
             QList<int>({0, 0, 0, 0}));
}

// Each row names a combo box, the index then picked, and the rom_size, save_size and ram_type
// expected afterwards. base is the state left by the three picks made first in panel_entries.
void Window119Test::panel_entries_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("values"); // rom_size, save_size, ram_type
    const QList<int> base{0x100000, 0x8000, 1};
    // ROM values are the megabit count over 8 in MiB. For example, "24 Mb" at index 5 gives
    // 0x300000, three times the 0x100000 that "8 Mb" gives in base.
    QTest::newRow("24 Mb") << "rom" << 5 << QList<int>{0x300000, 0x8000, 1};
    QTest::newRow("48 Mb") << "rom" << 7 << QList<int>{0x600000, 0x8000, 1};
    QTest::newRow("128 Mb") << "rom" << 9 << QList<int>{0x1000000, 0x8000, 1};
    QTest::newRow("ROM auto detect") << "rom" << 0 << QList<int>{0, 0x8000, 1};
    // Index 3 is the entry already picked, so choosing it again must leave base unchanged.
    QTest::newRow("the entry shown again") << "rom" << 3 << base;
    // EEP sizes are in bytes from kilobits: 1 Kb gives 128, 8 Kb gives 0x400 and 16 Kb gives
    // 0x800. ram_type stays 1, so the size box never sets the type.
    QTest::newRow("1 Kb EEP leaves the type") << "ram size" << 5 << QList<int>{0x100000, 128, 1};
    QTest::newRow("8 Kb EEP") << "ram size" << 6 << QList<int>{0x100000, 0x400, 1};
    QTest::newRow("16 Kb EEP") << "ram size" << 7 << QList<int>{0x100000, 0x800, 1};
    QTest::newRow("2 Mb save") << "ram size" << 4 << QList<int>{0x100000, 0x40000, 1};
    QTest::newRow("RAM auto detect") << "ram size" << 0 << QList<int>{0x100000, 0, 1};
    // The type value equals the index picked: 2 for EEP and 0 for auto detect.
    QTest::newRow("EEP") << "ram type" << 2 << QList<int>{0x100000, 0x8000, 2};
    QTest::newRow("type auto detect") << "ram type" << 0 << QList<int>{0x100000, 0x8000, 0};
    QTest::newRow("Local") << "language" << 0 << base;
}

// The preset picks are emitted as activated signals, as a user would make them, so the handlers
// run without setCurrentIndex.
void Window119Test::panel_entries()
{
    QFETCH(QString, combo);
    QFETCH(int, index);
    QFETCH(QList<int>, values);
    Settings panel(nullptr);
    // From 8 Mb, 256 Kb, SRAM, picked as a user would.
    emit panel.rom_combo->activated(3);
    emit panel.ram_size_combo->activated(2);
    emit panel.ram_type_combo->activated(1);
    // Any name other than the first three falls through to language_combo, so the "language" row
    // needs no branch of its own.
    QComboBox *c = combo == "rom"        ? panel.rom_combo
                   : combo == "ram size" ? panel.ram_size_combo
                   : combo == "ram type" ? panel.ram_type_combo
                                         : panel.language_combo;
    // setCurrentIndex emits neither activated nor textActivated, so both are emitted by hand;
    // handlers tied to either signal are then reached.
    c->setCurrentIndex(index);
    emit c->activated(index);
    emit c->textActivated(c->itemText(index));
    QCOMPARE(QList<int>({panel.rom_size, panel.save_size, panel.ram_type}), values);
    // No choice moves another box.
    QCOMPARE(panel.ram_type_combo->currentIndex(), combo == "ram type" ? index : 0);
}

// Each bad value is given after a valid 2, so a rom_size of 0 shows that the rejected value clears
// the size instead of keeping the earlier one.
void Window119Test::panel_setters()
{
    Settings panel(nullptr);
    for (int bad : {10, -1, 0x100000}) {
        panel.setRomSize(2);
        panel.setRomSize(bad);
        QCOMPARE(panel.rom_size, 0);
    }
    // Only the two checked inputs are pinned: 1 gives 0x2000 and 8 gives 0.
    panel.setFlashSize(1);
    QCOMPARE(panel.save_size, 0x2000);
    panel.setFlashSize(8);
    QCOMPARE(panel.save_size, 0);
    // 5 is stored unchanged even though the type box has only three entries.
    panel.setRamType(5);
    QCOMPARE(panel.ram_type, 5);
    // Setters move no combo box.
    QCOMPARE(panel.rom_combo->currentIndex(), 0);
    QCOMPARE(panel.ram_size_combo->currentIndex(), 0);

    // Each click flips both the box and csum_check, so the stored flag follows the box through two
    // toggles.
    panel.csum_check_box->click();
    QCOMPARE(panel.csum_check, true);
    panel.csum_check_box->click();
    QCOMPARE(panel.csum_check, false);
}

// An emulated reader with no cart is set up before the window, which then runs with no real device
// attached.
void Window119Test::window_layout()
{
    EmulatedReader reader("cart=none,firmware=0119");
    Gui gui;
    QCOMPARE(gui.windowTitle(), QString("WS/WSC Cart Quillow 1.19"));
    QCOMPARE(console_lines(gui.console), QStringList("Wonderswan Corvane version 1.19 started."));
    // No spacing above the first button; "Erase FLASH" after "Write RAM".
    QCOMPARE(column(gui.button_box),
             QStringList({"Cart Info/32", "Read FLASH/0", "Write FLASH/0", "Read RAM/0",
                          "Write RAM/0", "Erase FLASH/0", "Erase RAM/0", "space 20", "About/0",
                          "stretch"}));
    // The label and its pixmap are both 200×162, and the pixmap must not be null, so the image is
    // loaded.
    QCOMPARE(gui.logo->size(), QSize(200, 162));
    QVERIFY(!gui.logo->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(gui.logo->pixmap(Qt::ReturnByValue).size(), QSize(200, 162));
    // This window has erase_thread but no erase_flash_thread.
    QVERIFY(gui.erase_thread && !gui.erase_flash_thread);
    QCOMPARE(gui.about_dialog.version_label->text(), QString("Wonderswan Corvane for Windows 1.19"));
    QVERIFY(!gui.about_dialog.isVisible());
    QVERIFY(buttons_are(gui, IDLE));
    QVERIFY(progress_reset(gui));

    // Cancel reaches every worker; each worker's results reach the window.
    gui.setEnabledButtons(false);
    gui.cancel_button->click();
    WorkerThread *workers[] = {gui.write_flash_thread, gui.read_flash_thread, gui.erase_thread,
                               gui.read_ram_thread, gui.write_ram_thread};
    // For each worker, the stop flag is checked, then cleared so the worker is left as it was
    // found. set_progress(3, 7) must move the bar to 3. error(15) must end a fresh busy state, so
    // every worker's error signal reaches the window.
    for (WorkerThread *w : workers) {
        QVERIFY(w->stop_requested);
        w->stop_requested = false;
        emit w->set_progress(3, 7);
        QCOMPARE(gui.progress_bar->value(), 3);
        gui.setEnabledButtons(false);
        emit w->error(15);
        QVERIFY(buttons_are(gui, IDLE));
    }
}

// Seven buttons count as operations. While busy, Erase RAM is off and refresh_ram_buttons leaves
// the busy pattern alone.
void Window119Test::button_states()
{
    EmulatedReader reader("cart=none,firmware=0119");
    Gui gui;
    QCOMPARE(gui.operation_buttons().size(), 7);
    gui.setEnabledButtons(false);
    QVERIFY(buttons_are(gui, BUSY));
    QVERIFY(!gui.erase_ram_button->isEnabled());
    // While busy the settings' refresh changes nothing.
    emit gui.settings->refresh_ram_buttons();
    QVERIFY(buttons_are(gui, BUSY));

    // Two buttons are changed by hand away from the idle pattern. The refresh must then bring the
    // window back to idle.
    gui.setEnabledButtons(true);
    gui.erase_ram_button->setEnabled(false);
    gui.cancel_button->setEnabled(true);
    emit gui.settings->refresh_ram_buttons();
    QVERIFY(buttons_are(gui, IDLE));
}

// Progress is set to 2 of 9 so it can be shown to survive the refused operations.
void Window119Test::unsupported_operations()
{
    EmulatedReader reader("cart=none,firmware=0119");
    Gui gui;
    gui.progress_bar->setRange(0, 9);
    gui.progress_bar->setValue(2);
    // Each button is clicked twice. The second press must give the same single "Not supported!"
    // line and no dialog.
    for (QPushButton *b : {gui.write_flash_button, gui.erase_flash_button, gui.erase_ram_button}) {
        for (int i = 0; i < 2; ++i) {
            // The console length is taken first, so lines_since returns only what this click
            // printed.
            const int from = line_count(gui);
            QVERIFY(runs_without_dialog([b]() { b->click(); }));
            QCOMPARE(lines_since(gui, from), rendered({"Not supported!\n"}));
        }
    }
    QVERIFY(buttons_are(gui, IDLE));
    QCOMPARE(gui.progress_bar->value(), 2);
    // No command or call reaches the reader, and neither worker thread starts, so the refusal
    // happens before any device work.
    QCOMPARE(reader->commands().size(), size_t(0));
    QCOMPARE(reader->calls().size(), size_t(0));
    QVERIFY(!gui.write_flash_thread->isRunning() && !gui.erase_thread->isRunning());
}

// Each known code prints one message followed by the rule. Unlisted codes print the rule alone:
// the gaps -6 and -7, the neighbours 2, 14 and 16, and values beyond either end.
void Window119Test::print_error_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // empty: the rule alone
    QTest::newRow("1") << 1 << ">Success!";
    QTest::newRow("0") << 0 << ">Operation failure.";
    QTest::newRow("15") << 15 << ">Canceled.";
    QTest::newRow("-1") << -1 << ">Timeout!";
    QTest::newRow("-2") << -2 << ">Error opening file.";
    QTest::newRow("-3") << -3 << ">File write error.";
    QTest::newRow("-4") << -4 << ">File read error.";
    QTest::newRow("-5") << -5 << ">Error sending data to device.";
    QTest::newRow("-8") << -8 << ">Error opening device.";
    QTest::newRow("-9") << -9 << ">Bad file size.";
    QTest::newRow("-10") << -10 << ">Not support eep save.";
    for (int code : {-6, -7, 2, 14, 16, -11, -12, -13, -100, 1000})
        QTest::newRow(qPrintable(QString::number(code))) << code << "";
}

void Window119Test::print_error()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    EmulatedReader reader("cart=none,firmware=0119");
    Gui gui;
    gui.setEnabledButtons(false);
    // The window is busy at 5 of 8 before the call, so the idle check afterwards tests what
    // print_error itself leaves behind.
    gui.setProgress(5, 8);
    const int from = line_count(gui);
    gui.print_error(code);
    // An empty text means the row expects the rule alone.
    QCOMPARE(lines_since(gui, from), text.isEmpty() ? rendered({rule()}) : rendered({text, rule()}));
    check_idle(gui, reader);
}

// The group box is pinned at 400 wide, and its inner column holds exactly six labels. Labels 3 to
// 5 must be the same widgets as the named members.
void Window119Test::about_box()
{
    About about(nullptr);
    QCOMPARE(about.windowTitle(), QString("About"));
    QCOMPARE(about.group_box->title(), QString("WS/WSC Cartridge quillow"));
    QCOMPARE(about.group_box->minimumWidth(), 400);
    QCOMPARE(about.group_box->maximumWidth(), 400);
    const QStringList labels = column(about.inner_box);
    QCOMPARE(labels.size(), 6);
    QCOMPARE(labels[0], QString("Wonderswan Corvane for Windows 1.19"));
    QVERIFY(labels[1].contains("Pellmoor"));
    QVERIFY(labels[2].contains("example.org"));
    QCOMPARE(labels[3], QString("This program and device, called set, enables to:\n"
                                "- make game backups from owned cartridges and play them on PC,\n"
                                "- transfer game saves between cartridge and PC,\n"
                                "- test written by yourself games directly on console \n"
                                "(rewritable cartridge required)."));
    QCOMPARE(about.purpose_label, about.inner_box->itemAt(3)->widget());
    QCOMPARE(labels[4], QString("<b>WARNING!</b>"));
    QCOMPARE(about.warning_title_label, about.inner_box->itemAt(4)->widget());
    QVERIFY(Qt::mightBeRichText(about.warning_title_label->text()));
    QCOMPARE(labels[5], QString("Using this set for purposes other than previously listed,\n"
                                "especially for making illegal copies of copyrighted games is \n"
                                "strictly prohibited!"));
    QCOMPARE(about.warning_label, about.inner_box->itemAt(5)->widget());
    // External links are off, so activating the link only emits linkActivated and opens nothing.
    QVERIFY(!about.web_label->openExternalLinks());

    // A click on the link opens nothing and leaves the box open.
    QSignalSpy link(about.web_label, &QLabel::linkActivated);
    // exec() blocks in its own event loop, so the checks run from a zero-delay timer fired inside
    // that loop. The Close click ends exec.
    QTimer::singleShot(0, &about, [&about]() {
        emit about.web_label->linkActivated("https://www.pellmoor.example.org/");
        QVERIFY(about.isVisible());
        about.close_button->click();
    });
    about.exec();
    // The spy saw exactly one activation, and the box is hidden after exec returns.
    QCOMPARE(link.size(), 1);
    QVERIFY(!about.isVisible());

    // The window's About runs one modally until "Close".
    EmulatedReader reader("cart=none,firmware=0119");
    Gui gui;
    bool seen = false;
    // activeModalWidget is an About only while the window's box is shown modally. Clicking its
    // Close lets about_button->click() return, and seen records that the box appeared.
    QTimer::singleShot(0, &gui, [&seen]() {
        auto *box = qobject_cast<About *>(QApplication::activeModalWidget());
        seen = box != nullptr;
        if (box)
            box->close_button->click();
    });
    gui.about_button->click();
    QVERIFY(seen);
}

QTEST_MAIN(Window119Test)
#include "test_q119_window.moc"
