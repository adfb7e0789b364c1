#include "test_support.h"

#include <cstring>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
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

void answer_file_dialog(const QString &path, int guard_ms)
{
    auto *poll = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, clock, path, guard_ms]() {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        bool done = false;
        if (dialog) {
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
            done = true;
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
        }
    });
    poll->start();
}

QStringList console_lines(const Console *console)
{
    return console->toPlainText().split(QLatin1Char('\n'));
}
