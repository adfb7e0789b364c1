#include "test_support.h"

#include <cstring>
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
#include "usb_port.h"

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
    std::memset(write_key, 0, sizeof write_key);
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

namespace {
// Each call supersedes the answers still pending from earlier calls.
int answer_generation = 0;
}

void answer_file_dialog(const QString &path, int guard_ms)
{
    const int generation = ++answer_generation;
    const QFileInfo info(path);
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    // The dialog being answered; once one was seen, its going away (closed
    // or destroyed) ends the answer.
    auto *seen = new QPointer<QFileDialog>;
    auto *was_seen = new bool(false);
    auto *tearing_down = new bool(false);
    clock->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [=]() {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        bool done = generation != answer_generation;
        if (done) {
        } else if (*tearing_down) {
            // Close whatever is modal (a message box the dialog raised, then
            // the dialog) until nothing is left.
            if (modal)
                modal->close();
            else
                done = true;
        } else if (*was_seen && (seen->isNull() || !(*seen)->isVisible())) {
            done = true; // the answer was taken
        } else if (clock->elapsed() > guard_ms) {
            if (*was_seen)
                qWarning("answer_file_dialog: the dialog did not take %s", qPrintable(path));
            else
                qWarning("answer_file_dialog: no file dialog appeared");
            *tearing_down = true;
        } else if (dialog && dialog->isVisible()) {
            *seen = dialog;
            *was_seen = true;
            if (path.isEmpty()) {
                dialog->reject();
                done = true;
            } else if (dialog->selectedFiles() == QStringList(info.absoluteFilePath())) {
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else {
                // selectFile() leaves the name field alone while it has the
                // focus, so the name is put into the field directly.
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                dialog->setDirectory(info.absolutePath());
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(info.fileName());
                else
                    dialog->selectFile(path);
            }
        } else if (*was_seen && modal) {
            // The dialog refused the answer with a message box of its own.
            qWarning("answer_file_dialog: the dialog did not take %s", qPrintable(path));
            *tearing_down = true;
        }
        if (done) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            delete seen;
            delete was_seen;
            delete tearing_down;
        }
    });
    poll->start();
}

QStringList console_lines(const Console *console)
{
    return console->toPlainText().split(QLatin1Char('\n'));
}
