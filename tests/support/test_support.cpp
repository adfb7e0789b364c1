#include "test_support.h"

#include <cstring>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include "console.h"
#include "program_hooks.h"

emu::Config emulator_config(const char *settings)
{
    emu::Config config;
    std::string error;
    if (!emu::parse_config(settings, &config, &error))
        qFatal("bad emulator settings '%s': %s", settings, error.c_str());
    return config;
}

EmulatedReader::EmulatedReader(const emu::Config &config)
    : dev(new emu::Device(config))
{
    reset_link_state();
    emu::install(dev.get());
}

EmulatedReader::EmulatedReader(const char *settings)
    : EmulatedReader(emulator_config(settings))
{
}

EmulatedReader::~EmulatedReader()
{
    emu::uninstall();
}

void set_footer_codes(EmulatedReader &reader, uint8_t rom_code, uint8_t save_code)
{
    const std::vector<uint8_t> top = reader->rom_bank(255);
    uint8_t footer[16];
    std::memcpy(footer, top.data() + top.size() - 16, 16);
    footer[10] = rom_code;
    footer[11] = save_code;
    reader->set_footer(footer);
}

namespace {

// Each call supersedes the answers still pending from earlier calls.
int answer_generation = 0;

struct DialogAnswer {
    int generation;
    QString path;
    QFileInfo info;
    int guard_ms;
    QElapsedTimer clock;
    // The dialog being answered; once one was seen, its going away (closed
    // or destroyed) ends the answer.
    QPointer<QFileDialog> seen;
    bool was_seen = false;
    bool tearing_down = false;
};

// One poll of a pending answer; true once it is over.
bool answer_step(DialogAnswer &a)
{
    QWidget *modal = QApplication::activeModalWidget();
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    if (a.generation != answer_generation)
        return true;
    if (a.tearing_down) {
        // Close whatever is modal (a message box the dialog raised, then the
        // dialog) until nothing is left.
        if (!modal)
            return true;
        modal->close();
        return false;
    }
    if (a.was_seen && (a.seen.isNull() || !a.seen->isVisible()))
        return true; // the answer was taken
    if (a.clock.elapsed() > a.guard_ms) {
        if (a.was_seen)
            qWarning("answer_file_dialog: the dialog did not take %s", qPrintable(a.path));
        else
            qWarning("answer_file_dialog: no file dialog appeared");
        a.tearing_down = true;
    } else if (dialog && dialog->isVisible()) {
        a.seen = dialog;
        a.was_seen = true;
        if (a.path.isEmpty()) {
            dialog->reject();
            return true;
        }
        if (dialog->selectedFiles() == QStringList(a.info.absoluteFilePath())) {
            // Queued: a message box raised by accept() gets the next polls.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else {
            // selectFile() leaves the name field alone while it has the
            // focus, so the name is put into the field directly.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            dialog->setDirectory(a.info.absolutePath());
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(a.info.fileName());
            else
                dialog->selectFile(a.path);
        }
    } else if (a.was_seen && modal) {
        // The dialog refused the answer with a message box of its own.
        qWarning("answer_file_dialog: the dialog did not take %s", qPrintable(a.path));
        a.tearing_down = true;
    }
    return false;
}

} // namespace

void answer_file_dialog(const QString &path, int guard_ms)
{
    auto answer = std::make_shared<DialogAnswer>();
    answer->generation = ++answer_generation;
    answer->path = path;
    answer->info = QFileInfo(path);
    answer->guard_ms = guard_ms;
    answer->clock.start();
    // Owned by the application, so that an answer still pending when the
    // program ends goes with it.
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer]() {
        if (answer_step(*answer)) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}

QStringList console_lines(const Console *console)
{
    return console->toPlainText().split(QLatin1Char('\n'));
}
