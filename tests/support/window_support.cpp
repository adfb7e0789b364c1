/*
 * Implements the window test helpers: predicates and checks on the Gui's buttons and progress bar,
 * waits that stop a worker which overruns, an application-wide event filter that sees each modal
 * window as it shows, a hook that clicks Cancel from a worker's first progress report, and helpers
 * over the console's lines. Both waits fall back on stop_worker, which sets the worker's
 * shutting_down flag, keeps cancelling while serving events, and clears both stop flags only once
 * the run has returned. Because the flags are cleared, the same worker can be started again
 * afterwards.
 */
#include "window_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include "console.h"
#include "data_support.h"
#include "gui.h"
#include "result_codes.h"
#include "test_support.h"
#include "worker_thread.h"

bool buttons_are(const Gui &gui, ButtonStates want)
{
    // An empty button list passes this loop, and then only Cancel and About are checked.
    for (const QPushButton *b : gui.operation_buttons())
        if (b->isEnabled() != want.ops)
            return false;
    // About must be enabled in every wanted state, so no ButtonStates value can accept a disabled
    // About.
    return gui.cancel_button->isEnabled() == want.cancel && gui.about_button->isEnabled();
}

bool progress_reset(const Gui &gui)
{
    return gui.progress_bar->minimum() == 0 && gui.progress_bar->maximum() == 1
        && gui.progress_bar->value() == 0;
}

// "Cart Info 1, Read ROM 1, ...": the buttons' enabled states, for a failure
// message.
static QString button_states(const Gui &gui)
{
    // Cancel and About are appended so that a failure message lists every button, each as its text
    // followed by 0 or 1.
    QList<QPushButton *> buttons = gui.operation_buttons();
    buttons << gui.cancel_button << gui.about_button;
    QStringList states;
    for (const QPushButton *b : buttons)
        states << QString("%1 %2").arg(b->text()).arg(int(b->isEnabled()));
    return states.join(QStringLiteral(", "));
}

void check_idle(const Gui &gui, EmulatedReader &reader)
{
    // A failing QVERIFY2 or QCOMPARE returns from this helper only; the calling test keeps
    // running, though the failure is recorded.
    QVERIFY2(buttons_are(gui, IDLE), qPrintable(button_states(gui)));
    QVERIFY2(progress_reset(gui), qPrintable(QString("progress %1 of %2..%3")
                                                 .arg(gui.progress_bar->value())
                                                 .arg(gui.progress_bar->minimum())
                                                 .arg(gui.progress_bar->maximum())));
    // Any device handle the operation left open fails the check here.
    QCOMPARE(reader->open_handles(), 0);
}

void check_left_clean(const Gui &gui, EmulatedReader &reader, const QString &path)
{
    check_idle(gui, reader);
    QVERIFY(!file_is_open(path));
}

// Asks the worker to stop, as Cancel and a closing window do, until its run
// has returned (a run that had not yet begun would clear a single request).
// Events are served meanwhile, so that a report the worker blocks on still
// reaches the GUI thread.
static void stop_worker(WorkerThread *worker)
{
    QElapsedTimer clock;
    clock.start();
    // The flag stays set until the worker has returned, and both flags are cleared afterwards so
    // that they do not carry into the worker's next run.
    worker->shutting_down.store(true);
    do {
        // The request is repeated on every 10 ms turn rather than sent once, because a run that
        // had not yet begun would clear a single request.
        worker->canceled();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Past a minute, the whole test program aborts through qFatal instead of hanging.
        if (clock.elapsed() > 60000)
            qFatal("a worker did not stop within a minute of a stop request");
    } while (!worker->wait(10));
    worker->shutting_down.store(false);
    worker->stop_requested.store(false);
}

bool wait_for_worker(WorkerThread *worker, int timeout_ms)
{
    // No events are served during this wait, so a worker blocked on a report to the GUI thread
    // sits out the full timeout before stop_worker serves its report.
    if (worker->wait(timeout_ms))
        return true;
    stop_worker(worker);
    return false;
}

bool wait_for_run(Gui &gui, WorkerThread *worker, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    // The enabled Cart Info button marks that the window has taken the result and re-enabled its
    // buttons; isFinished covers the thread itself.
    while (!(gui.cart_info_button->isEnabled() && worker->isFinished())) {
        if (clock.elapsed() > timeout_ms) {
            stop_worker(worker);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Short enough not to blur the benchmarks' host times.
        QThread::usleep(200);
    }
    // The queued result may still be behind the last progress report.
    QCoreApplication::processEvents();
    // The loop only ends once isFinished is true, so this wait returns at once.
    return worker->wait(timeout_ms);
}

DialogWatch::DialogWatch(Mode mode)
    : mode(mode)
{
    // A filter on qApp sees the events of every object, dialogs created later included.
    qApp->installEventFilter(this);
}

DialogWatch::~DialogWatch()
{
    qApp->removeEventFilter(this);
}

bool DialogWatch::eventFilter(QObject *watched, QEvent *event)
{
    // Only Show events of widgets count; returning false everywhere leaves each event to its
    // normal handling.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(watched);
    if (!window->isWindow() || !window->isModal())
        return false;
    // Each Show counts, so a modal window shown twice counts twice.
    ++shown;
    if (auto *dialog = qobject_cast<QFileDialog *>(window))
        file_dialog_dirs << dialog->directory().absolutePath();
    if (mode == Close)
        QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
    return false;
}

bool runs_without_dialog(const std::function<void()> &slot)
{
    DialogWatch watch(DialogWatch::Close);
    slot();
    // Delivers whatever the slot left queued before the count is read.
    QCoreApplication::processEvents();
    return watch.shown == 0;
}

CancelAtFirstBlock::CancelAtFirstBlock(Gui &gui, WorkerThread *worker)
{
    QPushButton *cancel = gui.cancel_button;
    // With BlockingQueuedConnection the worker's emit waits until the lambda has run in the Cancel
    // button's thread, so the GUI thread must serve events or the worker stays blocked.
    connection = QObject::connect(
        worker, &WorkerThread::set_progress, cancel,
        [this, cancel]() {
            // Only the first report clicks; later reports pass straight through.
            if (!clicked) {
                clicked = true;
                cancel->click();
            }
        },
        Qt::BlockingQueuedConnection);
}

CancelAtFirstBlock::~CancelAtFirstBlock()
{
    // Dropping the connection here keeps a later report from calling a lambda that holds this
    // after the object is gone.
    QObject::disconnect(connection);
}

QStringList rendered(const QStringList &texts)
{
    // A console with no parent prints "-" first, and mid(1) drops it again, so the texts render as
    // entries following a first line, as they do in the window after its start line.
    Console reference(nullptr);
    reference.print(QStringLiteral("-"));
    for (const QString &text : texts)
        reference.print(text);
    return console_lines(&reference).mid(1);
}

QString rule()
{
    return QString::fromLatin1(RULE);
}

QStringList lines_since(const Gui &gui, int from)
{
    // A from beyond the last entry gives an empty list.
    return console_lines(gui.console).mid(from);
}

int line_count(const Gui &gui)
{
    return console_lines(gui.console).size();
}
