// The program as its user starts it, on the reader of QUILLOW_EMULATOR,
// which starts one operation by itself:
//   dump_child rom|ram|dialog|none PATH
// "Read ROM" (quillow119: "Read FLASH") or "Read RAM" into PATH, through
// the file dialog; "dialog" leaves the dialog of "Read ROM" open, "none"
// starts nothing. It writes "pid N" first, "ready" once the window is up (with "dialog":
// once the dialog is), "progress" once the first block is in, and
// "result CODE" when the run ends; then it closes its window.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "gui.h"
#include "program_hooks.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "startup.h"
#include "test_support.h"
#include "worker_thread.h"

namespace {

// Unbuffered, so that the test sees each line when it happens.
void say(const char *line)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s\n", line);
    if (write(STDOUT_FILENO, text, size_t(n)) != n)
        _exit(3);
}

Gui *main_window()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (Gui *gui = qobject_cast<Gui *>(w))
            return gui;
    }
    return nullptr;
}

void start(const QString &op, const QString &path)
{
    Gui *gui = main_window();
    if (!gui)
        _exit(4);
    if (op == "dialog") {
        // Runs inside the dialog's own event loop.
        QTimer::singleShot(0, []() { say("ready"); });
        gui->read_flash();
        return;
    }
    say("ready");
    if (op == "none")
        return;
    const bool ram = op == "ram";
    choose_dump_sizes(gui->settings, 0x80000, 0x8000);
    WorkerThread *worker = ram ? static_cast<WorkerThread *>(gui->read_ram_thread)
                               : static_cast<WorkerThread *>(gui->read_flash_thread);
    // On the worker's thread, so that the run is still going when it shows.
    QObject::connect(worker, &WorkerThread::set_progress, worker, [](int ile, int) {
        static bool said = false;
        if (ile > 0 && !said) {
            said = true;
            say("progress");
        }
    }, Qt::DirectConnection);
    QObject::connect(worker, &WorkerThread::error, gui, [gui](int code) {
        char line[32];
        std::snprintf(line, sizeof line, "result %d", code);
        say(line);
        gui->close();
    });
    answer_file_dialog(path);
    if (ram)
        gui->read_ram();
    else
        gui->read_flash();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dump_child rom|ram|dialog|none PATH\n");
        return 2;
    }
    char line[32];
    std::snprintf(line, sizeof line, "pid %d", int(getpid()));
    say(line);
    QApplication app(argc, argv);
    set_program_identity();
    const QString op = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, [op, path]() { start(op, path); });
    return run_window(app);
}
