// Helpers of the transfer tests: a window over an emulated reader, waiting
// for a run to end, the console's new lines and open file descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include "console.h"
#include "gui.h"
#include "result_codes.h"
#include "test_support.h"
#include "worker_thread.h"

// Answers the next modal file dialog with path (an empty path cancels it),
// as answer_file_dialog does, but sure to hand over the name: selectFile()
// does not fill a name field that already has the focus, and accepting a
// dialog without a name only changes its directory. The dialog is accepted
// once it holds the name.
inline void answer_dialog(const QString &path, int guard_ms = 10000)
{
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, clock, path, guard_ms]() {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        bool done = false;
        if (clock->elapsed() > guard_ms) {
            if (modal)
                modal->close();
            qWarning("answer_dialog: no file dialog took %s", qPrintable(path));
            done = true;
        } else if (dialog && dialog->isVisible()) {
            if (path.isEmpty()) {
                dialog->reject();
                done = true;
            } else if (dialog->selectedFiles() == QStringList(path)) {
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                done = !dialog->isVisible();
            } else {
                // selectFile() leaves the name field alone once it has the
                // focus, so the field is filled directly.
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                const QFileInfo info(path);
                dialog->setDirectory(info.absolutePath());
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(info.fileName());
                else
                    dialog->selectFile(path);
            }
        }
        if (done) {
            poll->stop();
            poll->deleteLater();
            delete clock;
        }
    });
    poll->start();
}

// The console entries that a sequence of texts gives, rendered by a console
// of its own (so that the rule compares as the window shows it).
inline QStringList rendered(const QStringList &texts)
{
    Console reference(nullptr);
    reference.print(QStringLiteral("-"));
    for (const QString &text : texts)
        reference.print(text);
    return console_lines(&reference).mid(1);
}

inline QString rule()
{
    return QString::fromLatin1(RULE);
}

// Console lines from entry `from` on.
inline QStringList lines_since(const Gui &gui, int from)
{
    return console_lines(gui.console).mid(from);
}

inline int line_count(const Gui &gui)
{
    return console_lines(gui.console).size();
}

// True while some descriptor of this process refers to path.
inline bool file_is_open(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

inline bool window_idle(const Gui &gui)
{
    return gui.cart_info_button->isEnabled() && gui.read_flash_button->isEnabled()
        && gui.write_flash_button->isEnabled() && gui.erase_flash_button->isEnabled()
        && gui.read_ram_button->isEnabled() && gui.write_ram_button->isEnabled()
        && !gui.cancel_button->isEnabled() && gui.progress_bar->minimum() == 0
        && gui.progress_bar->maximum() == 1 && gui.progress_bar->value() == 0;
}

// The state every run must leave behind: the window idle, no device handle
// and no descriptor of the operation's file open.
inline void check_left_clean(const Gui &gui, EmulatedReader &reader, const QString &path)
{
    QVERIFY(window_idle(gui));
    QCOMPARE(reader->open_handles(), 0);
    QVERIFY(!file_is_open(path));
}

// Waits until the window has taken the run's result and the run returned.
inline bool wait_for_run(Gui &gui, WorkerThread *worker, int timeout_ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!(gui.cart_info_button->isEnabled() && worker->isFinished())) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // The queued result may still be behind the last progress report.
    QCoreApplication::processEvents();
    return worker->wait(timeout_ms);
}

// Runs a slot that is expected to refuse before any dialog; a dialog that
// shows up all the same is closed and reported.
template <typename Slot>
bool runs_without_dialog(Slot slot)
{
    bool dialog_seen = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&dialog_seen]() {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            dialog_seen = true;
            modal->close();
        }
    });
    guard.start(0);
    slot();
    QCoreApplication::processEvents();
    return !dialog_seen;
}

inline QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline QByteArray bytes_of(const std::vector<uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed ? seed : 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return out;
}

inline bool write_file(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(data) == data.size();
}

// The device commands after the first `from` ones.
inline std::vector<emu::Device::Command> commands_since(const emu::Device &device, int from)
{
    std::vector<emu::Device::Command> all = device.commands();
    if (from >= int(all.size()))
        return {};
    return std::vector<emu::Device::Command>(all.begin() + from, all.end());
}

inline uint32_t command_address(const emu::Device::Command &c)
{
    return uint32_t(c.bytes[2]) | uint32_t(c.bytes[3]) << 8 | uint32_t(c.bytes[4]) << 16;
}

inline uint32_t command_length(const emu::Device::Command &c)
{
    return uint32_t(c.bytes[6]) | uint32_t(c.bytes[7]) << 8 | uint32_t(c.bytes[8]) << 16;
}

// "84 rr=vv", "81 @020000+10000", ...: one short text per command, to
// compare command sequences in one go.
inline QString describe(const emu::Device::Command &c)
{
    const int command = c.bytes[1];
    switch (command) {
    case 0x84:
        return QString::asprintf("84 %05X=%d", command_address(c), c.bytes[10]);
    case 0x83:
        if (c.bytes[6] == 1)
            return QString::asprintf("83 %05X<%02X", command_address(c), c.bytes[10]);
        return QString::asprintf("83 %05X+%u", command_address(c), command_length(c));
    case 0x81:
    case 0x82:
        return QString::asprintf("%02X %05X+%X", command, command_address(c), command_length(c));
    default:
        return QString::asprintf("%02X", command);
    }
}

inline QStringList describe_all(const std::vector<emu::Device::Command> &commands)
{
    QStringList out;
    for (const auto &c : commands)
        out << describe(c);
    return out;
}

// Clicks the window's Cancel button, on the GUI thread, when the worker
// reports its first block; the worker waits for the click, so the stop
// request lands while that block's report is in flight.
class CancelAtFirstBlock
{
public:
    CancelAtFirstBlock(Gui &gui, WorkerThread *worker)
    {
        QPushButton *cancel = gui.cancel_button;
        connection = QObject::connect(
            worker, &WorkerThread::set_progress, cancel,
            [this, cancel]() {
                if (!clicked) {
                    clicked = true;
                    cancel->click();
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~CancelAtFirstBlock() { QObject::disconnect(connection); }
    bool clicked = false;

private:
    QMetaObject::Connection connection;
};
