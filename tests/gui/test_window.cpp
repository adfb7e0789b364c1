// The main window: construction, button states, the result report, the
// remembered directory, the operation helpers, About, Cancel, file_size,
// names that are not files, and closing the window while a worker runs.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "about.h"
#include "commands.h"
#include "console.h"
#include "data_support.h"
#include "erase_flash_thread.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "result_codes.h"
#include "settings.h"
#include "test_support.h"
#include "usb_port.h"
#include "window_support.h"
#include "write_flash_thread.h"
#include "write_ram_thread.h"


// The tests that have a _data partner run once per row added there.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void construction();
    void button_states();
    void erase_ram_line();
    void print_error_data();
    void print_error();
    void dir_of_data();
    void dir_of();
    void add_extension_data();
    void add_extension();
    void remembered_directory();
    void open_file_local_name();
    void about_box();
    void about_button_is_modal_and_fresh();
    void cancel_reaches_all_workers();
    void device_open_failure_resets_window();
    void data_worker_null_file();
    void file_size_data();
    void file_size();
    void file_size_of_pipe();
    void not_a_regular_file_data();
    void not_a_regular_file();
    void close_during_read_rom();
    void close_during_erase();
};

void TestWindow::construction()
{
    Gui gui;
    QCOMPARE(gui.windowTitle(), QString("Varnel Cart Quillow for DOr 3.2 build 150925"));
    QCOMPARE(console_lines(gui.console), QStringList({START_LINE}));
    QVERIFY(buttons_are(gui, IDLE));
    QVERIFY(progress_reset(gui));
    // The remembered directory starts as "."; remembered_directory shows that the dialog then
    // opens in the current path.
    QCOMPARE(gui.last_dir, QString("."));
    QVERIFY(gui.file_name.isEmpty());
    // The window builds no Erase RAM button, so the pointer stays null.
    QVERIFY(!gui.erase_ram_button);

    QCOMPARE(gui.logo->size(), QSize(200, 162));
    QCOMPARE(gui.logo->pixmap(Qt::ReturnByValue).size(), QSize(200, 162));

    QCOMPARE(gui.cancel_button->text(), QString("Cancel"));
    QCOMPARE(gui.cart_info_button->text(), QString("Cart Info"));
    QCOMPARE(gui.read_flash_button->text(), QString("Read ROM"));
    QCOMPARE(gui.write_flash_button->text(), QString("Write FLASH"));
    QCOMPARE(gui.read_ram_button->text(), QString("Read RAM"));
    QCOMPARE(gui.write_ram_button->text(), QString("Write RAM"));
    QCOMPARE(gui.erase_flash_button->text(), QString("Erase FLASH"));
    QCOMPARE(gui.about_button->text(), QString("About"));

    // The button column from the top.
    QList<QWidget *> column;
    // Layout items without a widget, such as spacers, are skipped, so only the button order is
    // compared.
    for (int i = 0; i < gui.button_box->count(); ++i)
        if (QWidget *w = gui.button_box->itemAt(i)->widget())
            column << w;
    QCOMPARE(column, (QList<QWidget *>{gui.cart_info_button, gui.read_flash_button,
                                       gui.erase_flash_button, gui.write_flash_button,
                                       gui.read_ram_button, gui.write_ram_button,
                                       gui.about_button}));

    Console *c = gui.console;
    QVERIFY(c->isReadOnly());
    QCOMPARE(c->minimumWidth(), 400);
    // The active and disabled palette groups carry the same base colour.
    QCOMPARE(c->palette().color(QPalette::Active, QPalette::Base), QColor(112, 146, 190));
    QCOMPARE(c->palette().color(QPalette::Disabled, QPalette::Base), QColor(112, 146, 190));
    QCOMPARE(c->font().family(), QString("Courier"));
    QCOMPARE(c->font().pointSize(), 8);

    // The rule is rich text (a horizontal line); other text stays as typed.
    c->print("x < y && y > z");
    c->print(RULE);
    QCOMPARE(console_lines(c).at(1), QString("x < y && y > z"));
    QVERIFY(c->toHtml().contains("<hr"));
    QVERIFY(!c->toPlainText().contains("<hr>"));
}

void TestWindow::button_states()
{
    Gui gui;
    gui.setEnabledButtons(false);
    QVERIFY(buttons_are(gui, BUSY));
    // While the window is busy, setRamTypeButtons changes nothing.
    gui.setRamTypeButtons(); // busy: nothing
    QVERIFY(buttons_are(gui, BUSY));
    gui.setEnabledButtons(true);
    QVERIFY(buttons_are(gui, IDLE));

    // Idle with a stray Cancel: setRamTypeButtons puts it right.
    gui.cancel_button->setEnabled(true);
    gui.setRamTypeButtons();
    QVERIFY(buttons_are(gui, IDLE));

    // setProgress takes the value and then the maximum; the minimum stays 0.
    gui.setProgress(30, 200);
    QCOMPARE(gui.progress_bar->minimum(), 0);
    QCOMPARE(gui.progress_bar->maximum(), 200);
    QCOMPARE(gui.progress_bar->value(), 30);
}

// mid(1) skips the start line; the message contains a line feed, so console_lines returns it as
// two entries.
void TestWindow::erase_ram_line()
{
    Gui gui;
    gui.erase_ram();
    // The entry is broken at its line feed.
    QCOMPARE(console_lines(gui.console).mid(1), QStringList({"Not supported!", "0"}));
}

void TestWindow::print_error_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // empty: no line before the rule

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
    QTest::newRow("-11") << -11 << ">Erase flash, please wait.";
    QTest::newRow("-12") << -12 << ">Erase flash OK.";
    QTest::newRow("-13") << -13 << ">Start flash ROM, please wait.";
    // These codes have no text of their own, so only the rule is printed; the list covers the gaps
    // -6 and -7, the codes between 1 and 15, the neighbours -14 and 16, and the int extremes.
    for (int code : {-6, -7, 2, 14, 16, -14, INT_MIN, INT_MAX})
        QTest::newRow(qPrintable(QString::number(code))) << code << QString();
}

void TestWindow::print_error()
{
    QFETCH(int, code);
    QFETCH(QString, text);

    Gui gui;
    // The window is set busy with progress shown, to check that print_error alone puts both back
    // to idle.
    gui.setEnabledButtons(false);
    gui.setProgress(70, 100);
    gui.print_error(code);

    QStringList expected({START_LINE});
    if (!text.isEmpty())
        expected << text;
    expected << rendered({rule()});
    QCOMPARE(console_lines(gui.console), expected);
    QVERIFY(progress_reset(gui));
    QVERIFY(buttons_are(gui, IDLE));

    // From idle it stays idle.
    gui.print_error(code);
    QVERIFY(buttons_are(gui, IDLE));
    QVERIFY(progress_reset(gui));
}

void TestWindow::dir_of_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::newRow("drive path") << "C:/roms/game.ws" << "C:/roms";
    QTest::newRow("bare name") << "game.ws" << ".";
    QTest::newRow("empty") << "" << ".";
    // A file directly under the root gives an empty string rather than "/".
    QTest::newRow("root") << "/game.ws" << "";
    QTest::newRow("last slash") << "/a/b.c/d/x.ws" << "/a/b.c/d";
    // Only the part after the last slash is removed, so a trailing slash just drops that slash.
    QTest::newRow("trailing slash") << "/a/b/" << "/a/b";
    // A backslash is not treated as a separator, so the whole string counts as a bare name and
    // gives ".".
    QTest::newRow("backslash is no separator") << "C:\\roms\\game.ws" << ".";
}

void TestWindow::dir_of()
{
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QCOMPARE(Gui::dir_of(path), dir);
}

void TestWindow::add_extension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("result");
    QTest::newRow("no extension") << "/t/game" << ".ws" << "/t/game.ws";
    QTest::newRow("has .ws") << "/t/game.ws" << ".ws" << "/t/game.ws";
    // The rows show that the extension is not added when the last path component already ends in a
    // suffix starting with it, compared case-insensitively. A ".ws" inside a directory name does
    // not count, and ".bin" gets ".ws" appended.
    QTest::newRow("has .WSC") << "/t/game.WSC" << ".ws" << "/t/game.WSC";
    QTest::newRow("mixed case") << "/t/game.wS" << ".ws" << "/t/game.wS";
    QTest::newRow("other extension") << "/t/game.bin" << ".ws" << "/t/game.bin.ws";
    QTest::newRow("directory holds it") << "/t/my.ws.dumps/game" << ".ws" << "/t/my.ws.dumps/game";
    QTest::newRow("save") << "/t/game" << ".sav" << "/t/game.sav";
    QTest::newRow("save upper") << "/t/GAME.SAV" << ".sav" << "/t/GAME.SAV";
}

void TestWindow::add_extension()
{
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, result);
    QCOMPARE(::add_extension(name, ext), result);
}

void TestWindow::remembered_directory()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkdir("dumps"));
    const QString chosen = tmp.path() + "/dumps/game.ws";

    Gui gui;
    // DialogWatch records the start directory of each file dialog, and answer_file_dialog supplies
    // the answer to the next dialog.
    DialogWatch watcher;

    answer_file_dialog(chosen);
    // A chosen name is stored in file_name, and its directory in last_dir.
    QCOMPARE(gui.ask_save_file("Save ROM to...", "WS Rom Dumps (*.ws)"), chosen);
    QCOMPARE(gui.file_name, chosen);
    QCOMPARE(gui.last_dir, tmp.path() + "/dumps");

    // The next dialog opens there; cancelling it forgets the directory.
    answer_file_dialog(QString());
    QVERIFY(gui.ask_save_file("Save ROM to...", "WS Rom Dumps (*.ws)").isEmpty());
    QVERIFY(gui.file_name.isEmpty());
    QCOMPARE(gui.last_dir, QString("."));

    // ... so the one after opens in the current directory.
    answer_file_dialog(QString());
    QVERIFY(gui.ask_open_file("Open", "Save files (*.sav)").isEmpty());

    // All three dialogs are recorded: the first and third open in the current path (from "."), the
    // second in the remembered directory.
    QCOMPARE(watcher.file_dialog_dirs.size(), 3);
    QCOMPARE(watcher.file_dialog_dirs[0], QDir::currentPath());
    QCOMPARE(watcher.file_dialog_dirs[1], tmp.path() + "/dumps");
    QCOMPARE(watcher.file_dialog_dirs[2], QDir::currentPath());
}

void TestWindow::open_file_local_name()
{
    QTemporaryDir tmp;
    // The name contains a space and a non-ASCII character, to check that open_file passes the
    // QString through to the file system correctly.
    const QString name = tmp.path() + "/spiel \u00e4.sav";
    FILE *f = open_file(name, "wb");
    QVERIFY(f);
    fputs("abc", f);
    fclose(f);
    QCOMPARE(QFileInfo(name).size(), qint64(3));
    // A path inside a missing directory gives a null stream.
    QVERIFY(!open_file(tmp.path() + "/missing/x.sav", "rb"));
}

void TestWindow::about_box()
{
    About about(nullptr);
    QCOMPARE(about.windowTitle(), QString("About"));
    QCOMPARE(about.group_box->title(), QString("Varnel Cartridge quillow"));
    QCOMPARE(about.version_label->text(),
             QString("Varnel Cartridge quillow for Windows for DOr 3.2 build 150925"));
    QVERIFY(about.copyright_label->text().contains("Pellmoor"));
    QVERIFY(about.web_label->text().contains("href=\"https://www.pellmoor.example.org/\""));
    QVERIFY(about.web_label->openExternalLinks());
    QCOMPARE(about.purpose_label->text(),
             QString("This program and device, called set, enables to:\n"
                     "- make game backups from owned cartridges and play them on PC,\n"
                     "- transfer game saves between cartridge and PC,\n"
                     "- test written by yourself games directly on console \n"
                     "  (rewritable cartridge required).\n"));
    QCOMPARE(about.close_button->text(), QString("Close"));

    // The four lines in the box, in order, and the box above Close.
    QCOMPARE(about.inner_box->count(), 4);
    QCOMPARE(about.inner_box->itemAt(0)->widget(), about.version_label);
    QCOMPARE(about.inner_box->itemAt(1)->widget(), about.copyright_label);
    QCOMPARE(about.inner_box->itemAt(2)->widget(), about.web_label);
    QCOMPARE(about.inner_box->itemAt(3)->widget(), about.purpose_label);
    QCOMPARE(about.outer_box->itemAt(0)->widget(), about.group_box);
    QCOMPARE(about.outer_box->itemAt(1)->widget(), static_cast<QWidget *>(about.close_button));

    // 400 pixels wide, whatever the text.
    about.version_label->setText(QString(300, 'W'));
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.group_box->minimumWidth(), 400);
    QCOMPARE(about.group_box->maximumWidth(), 400);
    QCOMPARE(about.group_box->width(), 400);

    about.close_button->click();
    QVERIFY(!about.isVisible());
}

void TestWindow::about_button_is_modal_and_fresh()
{
    Gui gui;
    gui.show();
    QList<QPointer<About>> seen;
    bool modal = true;
    // The timer callback does the closing because click() blocks inside the modal box's event
    // loop. If no About box is modal, all windows are closed so the test fails instead of hanging.
    auto close_it = [&]() {
        auto *a = qobject_cast<About *>(QApplication::activeModalWidget());
        if (!a) {
            QApplication::closeAllWindows(); // fails below instead of hanging
            return;
        }
        // Each box must be modal, parented to the window, and a new object rather than the member
        // about_dialog.
        modal = modal && a->isModal() && a->parentWidget() == &gui && a != &gui.about_dialog;
        seen << a;
        a->close_button->click();
    };
    for (int round = 0; round < 2; ++round) {
        QTimer::singleShot(50, close_it);
        gui.about_button->click(); // returns once the box is closed
        QCOMPARE(seen.size(), round + 1);
        // The QPointer turning null shows the box was deleted when it closed, so the next round
        // gets a fresh one.
        QVERIFY(seen.last().isNull()); // destroyed when it closed
    }
    QVERIFY(modal);
    QVERIFY(!gui.about_dialog.isVisible());
}

void TestWindow::cancel_reaches_all_workers()
{
    Gui gui;
    // One Cancel click while busy must set the stop flag of all five workers.
    WorkerThread *workers[] = {gui.read_flash_thread, gui.write_flash_thread,
                               gui.read_ram_thread, gui.write_ram_thread,
                               gui.erase_flash_thread};
    gui.setEnabledButtons(false);
    gui.cancel_button->click();
    for (WorkerThread *w : workers)
        QVERIFY(w->stop_requested.load());
}

void TestWindow::device_open_failure_resets_window()
{
    QTemporaryDir tmp;
    EmulatedReader reader("cart=rom");
    reader->fail_call("FT_SetTimeouts"); // FT_Open succeeds, the set-up fails

    Gui gui;
    gui.setProgress(3, 9);
    // A failed open returns false, prints the open error with the rule, resets the progress and
    // buttons, and leaves no handle open.
    QVERIFY(!gui.open_worker_port(gui.read_flash_thread));
    QCOMPARE(console_lines(gui.console), QStringList({START_LINE, ">Error opening device."}) + rendered({rule()}));
    QVERIFY(progress_reset(gui));
    QVERIFY(buttons_are(gui, IDLE));
    QCOMPARE(reader->open_handles(), 0);

    // The next operation of that worker gets a fresh link that opens.
    QVERIFY(gui.open_worker_port(gui.read_flash_thread));
    QCOMPARE(reader->open_handles(), 1);
    gui.read_flash_thread->port->close();
    QCOMPARE(reader->open_handles(), 0);
}

// A worker whose file did not open reports -2 and sends nothing.
void TestWindow::data_worker_null_file()
{
    EmulatedReader reader("cart=rom");
    Gui gui;
    // Only the four workers that use a file are tested; the eraser has none.
    DataWorker *workers[] = {gui.read_flash_thread, gui.read_ram_thread,
                             gui.write_ram_thread, gui.write_flash_thread};
    for (DataWorker *w : workers) {
        QVERIFY(gui.open_worker_port(w));
        reader->clear_log();
        // With a null file and the stop flag set, the worker must report -2 and clear the flag
        // before doing anything, sending no command and opening no handle.
        w->file = nullptr;
        w->stop_requested = true;
        QSignalSpy errors(w, &WorkerThread::error);
        gui.start_worker(w);
        // start_worker switches the buttons to busy at once, before the worker reports.
        QVERIFY(buttons_are(gui, BUSY));
        QVERIFY(wait_for_worker(w, 10000));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toInt(), int(RESULT_FILE_OPEN));
        QVERIFY(!w->stop_requested.load()); // cleared first
        QCOMPARE(reader->command_count(), 0);
        QCOMPARE(reader->open_handles(), 0);
        // The error reaches the window through a queued signal, so the idle state is polled with
        // QTRY_VERIFY.
        QTRY_VERIFY(buttons_are(gui, IDLE)); // the queued report arrives
    }
    QStringList lines = console_lines(gui.console);
    QCOMPARE(lines.count(">Error opening file."), 4);
}

void TestWindow::file_size_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty") << qint64(0) << 0;
    QTest::newRow("300 bytes") << qint64(300) << 300;
    // A size of 4 GiB + 128 does not fit in an int, and file_size returns INT_MAX.
    QTest::newRow("4 GiB + 128") << (qint64(1) << 32) + 128 << INT_MAX;
}

void TestWindow::file_size()
{
    QFETCH(qint64, size);
    QFETCH(int, expected);

    QTemporaryDir tmp;
    const QString name = tmp.path() + "/f.bin";
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // resize creates a sparse file; if the file system refuses the size, the row is skipped
        // rather than failed.
        if (!f.resize(size))
            QSKIP("no room for a sparse file of that size");
    }
    FILE *stream = open_file(name, "rb");
    QVERIFY(stream);
    // The stream is moved to byte 7 first; ftell reading 0 afterwards shows file_size leaves the
    // stream at its start.
    if (size > 0)
        fseek(stream, 7, SEEK_SET);
    QCOMPARE(::file_size(stream), expected);
    QCOMPARE(ftell(stream), 0L);
    fclose(stream);
}

// A stream that cannot seek has no size.
void TestWindow::file_size_of_pipe()
{
    int fds[2];
    QCOMPARE(pipe(fds), 0);
    // Three bytes are written so the read end has data, yet it still cannot seek, and file_size
    // gives -1.
    QCOMPARE(write(fds[1], "abc", 3), ssize_t(3));
    FILE *stream = fdopen(fds[0], "rb");
    QVERIFY(stream);
    QCOMPARE(::file_size(stream), -1);
    fclose(stream);
    // fdopen wrapped only the read end, so the write end needs its own close.
    close(fds[1]);
}

namespace {

// The time since a file dialog last closed.
class DialogClosedClock : public QObject
{
public:
    // The filter is installed on the application so it sees events of every object, and the
    // destructor removes it.
    DialogClosedClock() { qApp->installEventFilter(this); }
    ~DialogClosedClock() override { qApp->removeEventFilter(this); }
    // Returns -1 until a file dialog has hidden at least once.
    qint64 ms_since_close() const { return closed.isValid() ? closed.elapsed() : -1; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every Hide of a QFileDialog restarts the timer, and returning false lets the event
        // continue as usual.
        if (event->type() == QEvent::Hide && qobject_cast<QFileDialog *>(watched))
            closed.start();
        return false;
    }

private:
    QElapsedTimer closed;
};

} // namespace

// A name that is a FIFO, a directory or a device is refused at once by every
// slot that opens a file, with the open-error result and the rule; nothing
// waits on a FIFO, the link is closed and the window is idle again.
void TestWindow::not_a_regular_file_data()
{
    QTest::addColumn<QString>("op");     // rom, ram, write_ram, flash
    QTest::addColumn<QString>("kind");   // fifo, dir, device
    QTest::addColumn<QString>("chosen"); // answered in the dialog
    QTest::addColumn<QString>("opened"); // what the slot opens
    QTest::addColumn<QString>("log");    // the slot's line before the result

    // These texts end in a line feed, and the expected console entry is the text followed by the
    // opened path.
    const QString rom = "Reading data from ROM to file:\n";
    const QString ram = "Reading data from RAM to file:\n";
    const QString flash = "Write flash from file:\n";
    QTest::newRow("Read ROM into a FIFO") << "rom" << "fifo" << "pipe.ws" << "pipe.ws" << rom;
    QTest::newRow("Read ROM into a device") << "rom" << "device" << "null.ws" << "null.ws" << rom;
    QTest::newRow("Read RAM into a FIFO") << "ram" << "fifo" << "pipe.sav" << "pipe.sav" << ram;
    // Write RAM prints no line of its own before the result.
    QTest::newRow("Write RAM from a FIFO") << "write_ram" << "fifo" << "pipe.sav" << "pipe.sav" << QString();
    QTest::newRow("Write FLASH from a FIFO") << "flash" << "fifo" << "pipe.ws" << "pipe.ws" << flash;
    // The file chosen is "image"; ".ws" makes it the directory beside it.
    QTest::newRow("Write FLASH from a directory") << "flash" << "dir" << "image" << "image.ws" << flash;
    QTest::newRow("Write FLASH from a device") << "flash" << "device" << "zero.ws" << "zero.ws" << flash;
}

void TestWindow::not_a_regular_file()
{
    QFETCH(QString, op);
    QFETCH(QString, kind);
    QFETCH(QString, chosen);
    QFETCH(QString, opened);
    QFETCH(QString, log);
    EmulatedReader reader("cart=hollisk64");
    // The ROM is filled with 0xFF to the chip's capacity; the unchanged ROM after the slot shows
    // nothing was written.
    reader->set_rom(std::vector<uint8_t>(emu::flash_chip(emu::CartKind::Hollisk64)->capacity, 0xFF));
    Gui gui;
    // Sizes and RAM type are set so each slot has values to work with before it asks for a file.
    gui.settings->setRomSize(0x80000);
    gui.settings->setSaveSize(0x8000);
    gui.settings->setRamType(2);
    QTemporaryDir tmp;
    const QString chosen_path = tmp.filePath(chosen);
    const QString opened_path = tmp.filePath(opened);

    std::unique_ptr<FifoTrap> fifo;
    if (kind == "fifo") {
        fifo.reset(new FifoTrap(opened_path));
        QVERIFY(fifo->made());
    } else if (kind == "dir") {
        // The directory row writes a real 64 KiB file under the chosen name and creates a
        // directory at that name plus ".ws", which is what the slot opens.
        QVERIFY(write_file(chosen_path, QByteArray(0x10000, '\x11')));
        QVERIFY(QDir().mkdir(opened_path));
    } else {
        // Device rows link the opened name to /dev/zero or /dev/null, chosen by the name's prefix.
        QVERIFY(QFile::link(opened.startsWith("zero") ? "/dev/zero" : "/dev/null", opened_path));
    }

    struct Slot {
        std::function<void()> run;
        WorkerThread *worker;
    };
    const QMap<QString, Slot> by_op{
        {"rom", {[&gui]() { gui.read_flash(); }, gui.read_flash_thread}},
        {"ram", {[&gui]() { gui.read_ram(); }, gui.read_ram_thread}},
        {"write_ram", {[&gui]() { gui.write_ram(); }, nullptr}},
        {"flash", {[&gui]() { gui.write_flash(); }, gui.write_flash_thread}},
    };
    const Slot slot = by_op.value(op);

    // Baselines taken before the slot runs: commands sent, console lines, and open descriptors.
    const int sent = reader->command_count();
    const int from = line_count(gui);
    const int fds = open_descriptor_count();
    DialogClosedClock dialog;
    answer_file_dialog(chosen_path);
    slot.run();
    // The file is opened after the dialog has closed.
    const qint64 open_ms = dialog.ms_since_close();
    if (slot.worker)
        QVERIFY(wait_for_run(gui, slot.worker));
    QCoreApplication::processEvents();

    QVERIFY(open_ms >= 0);
    // The open must come within a second of the dialog closing; the message notes when the FIFO
    // was entered, which points to a blocking open.
    QVERIFY2(open_ms < 1000, qPrintable(QString("%1 ms after the dialog%2").arg(open_ms).arg(
                                 fifo && fifo->stepped_in() ? ", waiting on the FIFO" : "")));
    QStringList expected;
    if (!log.isEmpty())
        expected << log + opened_path;
    expected << ">Error opening file." << rule();
    QCOMPARE(lines_since(gui, from), rendered(expected));
    // The flash slot's probe is all the device gets.
    const QStringList probe{"80", "84 C0002=0", "83 20AAA<AA", "83 20554<55",
                            "83 20AAA<90", "82 20000+8", "83 20000<F0", "81 FFFF0+10"};
    // Only the flash slot sends its probe commands; the other slots send nothing to the device.
    QCOMPARE(describe_all(commands_since(reader.device(), sent)),
             op == "flash" ? probe : QStringList());
    QVERIFY(reader->rom() == std::vector<uint8_t>(reader->rom().size(), 0xFF));
    check_idle(gui, reader);
    // Getting back to the starting descriptor count shows no file was left open.
    QCOMPARE(open_descriptor_count(), fds);
}

// Read ROM of a 128 Mbit cartridge over the paced link takes minutes; the
// window is closed after its first bank.
void TestWindow::close_during_read_rom()
{
    QTemporaryDir tmp;
    // A 16 MiB cartridge over the paced link, so reading it takes far longer than the test waits.
    EmulatedReader reader("cart=rom,rom_size=16777216,link=paced");
    const int fds_before = open_descriptor_count();
    const QString name = tmp.path() + "/rom.ws";
    {
        // The window is created on the heap so it can be deleted while the read is still running.
        auto *gui = new Gui;
        gui->settings->setRomSize(0x1000000);
        answer_file_dialog(name);
        gui->read_flash_button->click();
        QVERIFY(buttons_are(*gui, BUSY));
        // Up to 20 s is allowed for the first progress step, which shows the first bank is under
        // way.
        QTRY_VERIFY_WITH_TIMEOUT(gui->progress_bar->value() > 0, 20000);
        QVERIFY(gui->read_flash_thread->isRunning());
        delete gui; // stops the run after its current bank and awaits it
    }
    QCOMPARE(reader->open_handles(), 0);
    QCOMPARE(open_descriptor_count(), fds_before); // the file was closed
    const qint64 size = QFileInfo(name).size();
    // The file holds at least one 0x10000 bank, less than the whole ROM, and only complete banks.
    QVERIFY(size >= 0x10000 && size < 0x1000000);
    QCOMPARE(size % 0x10000, qint64(0));
}

// The eraser never tests Cancel; closing the window ends it after its
// current poll of the device.
void TestWindow::close_during_erase()
{
    // The emulated erase lasts 600000 ms over the paced link, so only closing the window can end
    // the run in time.
    EmulatedReader reader("cart=hollisk64,erase_ms=600000,link=paced");
    auto *gui = new Gui;
    QVERIFY(gui->open_worker_port(gui->erase_flash_thread));
    gui->start_worker(gui->erase_flash_thread);
    // The first command is the erase itself, so the worker is now polling the device.
    QTRY_VERIFY_WITH_TIMEOUT(reader->command_count() == 1, 5000); // the erase is sent
    QVERIFY(gui->erase_flash_thread->isRunning());
    QElapsedTimer clock;
    clock.start();
    delete gui;
    // Deleting the window must return within 10 s, far sooner than the erase would finish.
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(reader->open_handles(), 0);
}

// QTEST_MAIN supplies main(), and the .moc include is needed because TestWindow is declared in
// this .cpp file.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
