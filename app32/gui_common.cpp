/*
 * Holds the Gui helpers all programs share: link creation, file dialogs that remember the last
 * directory, and the handover of a worker. open_worker_port must come before start_worker: it
 * waits for the previous run, replaces its link and opens the new one.
 */
#include "gui.h"

#include <QFileDialog>
#include <QProgressBar>

#include "about.h"
#include "output_file.h"
#include "result_codes.h"
// The program's own link, found on the include path.
#include <usb_port.h>
#include "worker_thread.h"

AbstractPort *Gui::create_port()
{
    // Each call makes a new link that the caller owns and must delete.
    return new USBPortWin;
}

void Gui::setProgress(int ile, int max)
{
    progress_bar->setMinimum(0);
    progress_bar->setMaximum(max);
    progress_bar->setValue(ile);
}

void Gui::about()
{
    About dialog(this);
    dialog.exec();
}

QString Gui::dir_of(const QString &path)
{
    // Only '/' is searched, the separator Qt's file dialogs return; e.g. "C:/roms/a.ws" gives
    // "C:/roms", "a.ws" gives ".".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return path.left(slash);
}

QString Gui::ask_save_file(const QString &caption, const QString &filter)
{
    file_name = QFileDialog::getSaveFileName(this, caption, last_dir, filter);
    // A cancelled dialog gives an empty name, so last_dir falls back to ".".
    last_dir = dir_of(file_name);
    return file_name;
}

QString Gui::ask_open_file(const QString &caption, const QString &filter)
{
    file_name = QFileDialog::getOpenFileName(this, caption, last_dir, filter);
    last_dir = dir_of(file_name);
    return file_name;
}

bool Gui::open_worker_port(WorkerThread *worker)
{
    // The previous run must have returned before its link is released and
    // the object is started again.
    worker->wait();
    if (worker->port) {
        worker->port->close();
        delete worker->port;
    }
    worker->port = create_port();
    // On failure the closed link stays in worker->port, to be freed by the next call here or by
    // ~Gui.
    if (!worker->port->open()) {
        print_error(RESULT_DEVICE_OPEN);
        worker->port->close();
        return false;
    }
    return true;
}

void Gui::start_worker(WorkerThread *worker)
{
    setEnabledButtons(false);
    worker->start(QThread::NormalPriority);
}

QString add_extension(const QString &name, const QString &ext)
{
    // The test is a substring match: "game.WSC" and "game.ws.bak" both stay as they are for ".ws".
    if (name.contains(ext, Qt::CaseInsensitive))
        return name;
    return name + ext;
}

FILE *open_file(const QString &name, const char *mode)
{
    return open_regular_file(name.toLocal8Bit().constData(), mode);
}
