// Helpers shared by the tests of the main window: its button and progress
// states, waiting for a run, dialogs that must not show, and the console's
// lines as the window renders them.
#pragma once

#include <functional>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include "version.h"

class EmulatedReader;
class Gui;
class WorkerThread;

// The console's first line in a new window of the program under test.
inline const QString START_LINE =
    QStringLiteral("Varnel Quillow ") + QLatin1String(VERSION_TEXT) + QStringLiteral(" started.");

struct ButtonStates {
    bool ops; // the program's operation buttons, all the same
    bool cancel;
};

const ButtonStates IDLE{true, false};
const ButtonStates BUSY{false, true};

// The operation buttons agree with want.ops, Cancel with want.cancel;
// About is always enabled.
bool buttons_are(const Gui &gui, ButtonStates want);

// The progress bar at rest: range 0 to 1, value 0.
bool progress_reset(const Gui &gui);

// The state every operation must leave behind: the window idle and no
// device handle open; check_left_clean also wants no descriptor of path.
void check_idle(const Gui &gui, EmulatedReader &reader);
void check_left_clean(const Gui &gui, EmulatedReader &reader, const QString &path);

// Waits until the window has taken the run's result and the run returned.
// A run that takes longer is stopped and awaited before the result false,
// so that no worker outlives what the caller set up for it (a QSignalSpy, a
// connection to a local).
bool wait_for_run(Gui &gui, WorkerThread *worker, int timeout_ms = 60000);

// QThread::wait for a worker started without the window, with the same stop
// when the run takes longer.
bool wait_for_worker(WorkerThread *worker, int timeout_ms);

// Watches the modal windows shown while it lives: counts them and records
// the directory each file dialog opens in. With Close, each is closed as
// soon as it shows.
class DialogWatch : public QObject
{
public:
    enum Mode { Observe, Close };
    explicit DialogWatch(Mode mode = Observe);
    ~DialogWatch() override;
    int shown = 0;
    QStringList file_dialog_dirs;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Mode mode;
};

// Runs a slot that is expected to refuse before any dialog; a dialog that
// shows up all the same is closed, and the result is false.
bool runs_without_dialog(const std::function<void()> &slot);

// Clicks the window's Cancel button, on the GUI thread, when the worker
// reports its first block; the worker waits for the click, so the stop
// request lands while that block's report is in flight.
class CancelAtFirstBlock
{
public:
    CancelAtFirstBlock(Gui &gui, WorkerThread *worker);
    ~CancelAtFirstBlock();
    bool clicked = false;

private:
    QMetaObject::Connection connection;
};

// The console entries that a sequence of texts gives, rendered by a console
// of its own (so that the rule compares as the window shows it).
QStringList rendered(const QStringList &texts);

// The text that prints as the console's rule.
QString rule();

// The window console's lines from entry `from` on, and how many it has.
QStringList lines_since(const Gui &gui, int from);
int line_count(const Gui &gui);
