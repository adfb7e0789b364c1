#include "test_support.h"

#include <cstring>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include "console.h"
#include "usb_port.h"

static emu::Config parse_or_fail(const char *settings)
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
    : EmulatedReader(parse_or_fail(settings))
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
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    auto *answered = new QPointer<QFileDialog>;
    clock->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [=]() {
        bool done = generation != answer_generation;
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (done) {
        } else if (!answered->isNull()) {
            // A dialog that is still open a while after the answer refused
            // it (an open dialog given a file that does not exist).
            if (!(*answered)->isVisible()) {
                done = true;
            } else if (clock->elapsed() > 2000) {
                qWarning("answer_file_dialog: the dialog did not take %s", qPrintable(path));
                (*answered)->reject();
                done = true;
            }
        } else if (dialog) {
            if (path.isEmpty()) {
                dialog->reject();
                done = true;
            } else {
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                *answered = dialog;
                clock->restart();
            }
        } else if (clock->elapsed() > guard_ms) {
            if (modal)
                modal->close();
            qWarning("answer_file_dialog: no file dialog appeared");
            done = true;
        }
        if (done) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            delete answered;
        }
    });
    poll->start();
}

QStringList console_lines(const Console *console)
{
    return console->toPlainText().split(QLatin1Char('\n'));
}
