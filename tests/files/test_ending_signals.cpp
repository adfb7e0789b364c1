// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: a
// dump in progress stops, its file keeps the old bytes, nothing is left
// beside it or in $TMPDIR, and the program then ends by the first signal.
// Signals that come together (a closing terminal, timeout) count as one. The
// programs run as child processes (dump_child) on the paced emulated reader.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "data_support.h"
#include "ending_signals.h"
#include "test_support.h"

extern char **environ;

namespace {

// The paced reader of each program's firmware.
const char READER_3X[] = "link=paced,cart=rom,rom_size=0x80000,save=sram:32768";
const char READER_119[] = "firmware=0119,link=paced,cart=rom,rom_size=0x80000,save=sram:32768";

// What all the waits of one row may take together: a hung child fails its
// own row, and the other rows still run within the program's time limit.
const int ROW_BOUND_MS = 15000;

void sleep_ms(int ms)
{
    const timespec t = {0, long(ms) * 1000000L};
    nanosleep(&t, nullptr);
}

QByteArray quoted(const std::string &s)
{
    return "'" + QByteArray::fromStdString(s).replace("'", "'\\''") + "'";
}

// A program started with its standard output on a pipe, which the test
// reads line by line; killed and awaited at the end if still running.
// Started directly, it leads a process group of its own. Started from a
// terminal, it is a job of an interactive bash on a pseudo-terminal; the
// test is then the subreaper that awaits it after the shell is gone.
class Child
{
public:
    // ignored: a signal the child starts with ignored (0: none).
    Child(const char *program, const QStringList &args, const char *reader,
          const QByteArray &tmpdir, int ignored, bool terminal = false)
        : deadline(ROW_BOUND_MS)
    {
        std::vector<std::string> strings{program};
        for (const QString &a : args)
            strings.push_back(a.toLocal8Bit().toStdString());
        for (char **e = environ; *e; ++e) {
            if (std::strncmp(*e, "QUILLOW_EMULATOR=", 17) && std::strncmp(*e, "TMPDIR=", 7)
                && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16))
                env_strings.push_back(*e);
        }
        // Qt's runtime folder, which would go to $TMPDIR.
        env_strings.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
        env_strings.push_back(std::string("QUILLOW_EMULATOR=") + reader);
        env_strings.push_back("TMPDIR=" + tmpdir.toStdString());
        // The shell keeps no history.
        env_strings.push_back("HISTFILE=");
        std::vector<char *> argv, envp;
        for (std::string &s : strings)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        for (std::string &s : env_strings)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (terminal) {
            char bash[] = "bash", norc[] = "--norc", noprofile[] = "--noprofile", i[] = "-i";
            char *shell_argv[] = {bash, norc, noprofile, i, nullptr};
            shell = forkpty(&master, nullptr, nullptr, nullptr);
            if (shell == 0) {
                // The program's output goes to descriptor 3, on the pipe.
                dup2(fds[1], 3);
                default_signals(0);
                execve("/bin/bash", shell_argv, envp.data());
                _exit(127);
            }
            if (shell > 0) {
                QByteArray line;
                for (const std::string &s : strings)
                    line += quoted(s) + ' ';
                line += ">&3 3>&-\n";
                if (write(master, line.constData(), size_t(line.size())) != line.size())
                    kill(shell, SIGKILL);
            }
        } else {
            pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                dup2(fds[1], STDOUT_FILENO);
                default_signals(ignored);
                execve(program, argv.data(), envp.data());
                _exit(127);
            }
            if (pid > 0)
                setpgid(pid, pid);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Child()
    {
        for (pid_t *p : {&pid, &shell}) {
            if (*p > 0) {
                kill(*p, SIGKILL);
                waitpid(*p, nullptr, 0);
            }
        }
        close_terminal();
        if (out >= 0)
            close(out);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return (pid > 0 || shell > 0) && out >= 0; }

    // Reads until line is among the lines, or the output ends, or the bound.
    // From a terminal, the program's pid is known once it is in.
    bool wait_for_line(const QString &line)
    {
        while (!lines().contains(line)) {
            if (!read_some())
                return false;
        }
        if (shell > 0 && pid <= 0) {
            for (const QString &l : lines()) {
                if (l.startsWith("pid "))
                    pid = l.mid(4).toInt();
            }
        }
        return pid > 0;
    }

    // Reads to the end of its output and reaps it (and its shell); false
    // past the bound.
    bool wait_for_end()
    {
        while (read_some()) {
        }
        if (!at_end || !reap(pid, &status))
            return false;
        pid = -1;
        if (shell > 0) {
            int ignored;
            if (!reap(shell, &ignored))
                return false;
            shell = -1;
        }
        return true;
    }

    // The terminal window closes: its master side goes.
    void close_terminal()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }

    QStringList lines() const { return QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts); }

    // What to show when a row fails.
    QByteArray shown() const
    {
        QByteArray s = "output: " + text;
        if (shell > 0 || !screen.isEmpty())
            s += "\nterminal: " + screen;
        return s;
    }

    pid_t pid = -1;
    int status = 0;

private:
    static void default_signals(int ignored)
    {
        for (const int s : {SIGTERM, SIGINT, SIGHUP})
            std::signal(s, s == ignored ? SIG_IGN : SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }

    // Waits for one process of ours to end; past the bound, false. A job of
    // a shell that just ended is ours a moment later.
    bool reap(pid_t p, int *how)
    {
        for (;;) {
            const pid_t r = waitpid(p, how, WNOHANG);
            if (r == p)
                return true;
            if (r < 0 && errno != ECHILD && errno != EINTR)
                return false;
            if (deadline.hasExpired())
                return false;
            sleep_ms(5);
        }
    }

    // One read of the output, the terminal drained on the way; false at the
    // end of the output or past the bound.
    bool read_some()
    {
        while (!at_end && !deadline.hasExpired()) {
            pollfd p[2] = {{out, POLLIN, 0}, {master, POLLIN, 0}};
            const int ready = poll(p, master >= 0 ? 2 : 1, int(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char buffer[256];
            if (master >= 0 && p[1].revents) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0)
                    screen.append(buffer, int(n));
                else if (n == 0 || errno != EINTR)
                    close_terminal(); // hung up
            }
            if (!p[0].revents)
                continue;
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                at_end = true;
                return false;
            }
            text.append(buffer, int(n));
            return true;
        }
        return false;
    }

    QDeadlineTimer deadline;
    QTemporaryDir runtime;
    std::vector<std::string> env_strings;
    pid_t shell = -1;
    int master = -1;
    int out = -1;
    bool at_end = false;
    QByteArray text;
    QByteArray screen;
};

QByteArray local(const QString &path)
{
    return path.toLocal8Bit();
}

} // namespace

class EndingSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signal_during_run_data();
    void signal_during_run();
    void terminal_closed_during_run();
    void second_signal_data();
    void second_signal();
};

void EndingSignalsTest::initTestCase()
{
    // The jobs of a shell that has ended come to the test.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void EndingSignalsTest::signal_during_run_data()
{
    QTest::addColumn<QString>("program"); // dump_child of quillow32 or quillow119
    QTest::addColumn<QString>("op");      // rom, ram, dialog (its file dialog open), none
    QTest::addColumn<bool>("linked");     // the file has a second name (written in place)
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignored"); // started with the signal ignored
    QTest::addColumn<int>("then");     // a second signal (0: none)...
    QTest::addColumn<int>("gap_ms");   // ...this long after the first...
    QTest::addColumn<bool>("group");   // ...to the child's process group

    const QString q32 = DUMP_CHILD_32, q119 = DUMP_CHILD_119;
    QTest::newRow("quillow32 Read ROM, hard link, SIGTERM")
        << q32 << "rom" << true << SIGTERM << false << 0 << 0 << false;
    QTest::newRow("quillow32 Read RAM, hard link, SIGHUP")
        << q32 << "ram" << true << SIGHUP << false << 0 << 0 << false;
    QTest::newRow("quillow32 Read ROM, plain file, SIGINT")
        << q32 << "rom" << false << SIGINT << false << 0 << 0 << false;
    QTest::newRow("quillow119 Read FLASH, plain file, SIGTERM")
        << q119 << "rom" << false << SIGTERM << false << 0 << 0 << false;
    QTest::newRow("quillow119 Read RAM, hard link, SIGHUP")
        << q119 << "ram" << true << SIGHUP << false << 0 << 0 << false;
    QTest::newRow("quillow32, no run, SIGTERM") << q32 << "none" << false << SIGTERM << false << 0 << 0 << false;
    QTest::newRow("quillow32, file dialog open, SIGINT")
        << q32 << "dialog" << false << SIGINT << false << 0 << 0 << false;
    // nohup, a background job: the run goes on to its end.
    QTest::newRow("quillow32 Read RAM, SIGHUP ignored") << q32 << "ram" << true << SIGHUP << true << 0 << 0 << false;
    // A closing terminal, timeout, a logout.
    QTest::newRow("quillow32 Read ROM, hard link, SIGHUP twice 1 ms apart")
        << q32 << "rom" << true << SIGHUP << false << SIGHUP << 1 << false;
    QTest::newRow("quillow32 Read ROM, plain file, SIGTERM, then to its group 1 ms later")
        << q32 << "rom" << false << SIGTERM << false << SIGTERM << 1 << true;
    QTest::newRow("quillow119 Read FLASH, hard link, SIGTERM, then SIGHUP 5 ms later")
        << q119 << "rom" << true << SIGTERM << false << SIGHUP << 5 << false;
}

namespace {

// The file before a dump, and its checks after one.
struct Target
{
    Target(const QTemporaryDir &tmp, const QString &op, bool linked)
        : folder(tmp.filePath("games")), aside(tmp.filePath("aside")),
          path(folder + (op == "ram" ? "/game.sav" : "/game.ws")), other(folder + "/other"),
          linked(linked), old(bytes_of(random_bytes(op == "ram" ? 100000 : 300000, 31)))
    {
        made = QDir().mkdir(folder) && QDir().mkdir(aside) && write_file(path, old)
               && (!linked || link(local(path).constData(), local(other).constData()) == 0);
        entries = dir_entries(folder);
    }

    // Both names show the same bytes; nothing beside it or in $TMPDIR.
    QString left_over() const
    {
        if (linked && file_bytes(other) != file_bytes(path))
            return "the other name differs";
        if (dir_entries(folder) != entries)
            return "beside the file: " + dir_entries(folder).join(' ');
        if (!dir_entries(aside).isEmpty())
            return "in $TMPDIR: " + dir_entries(aside).join(' ');
        return QString();
    }

    QString folder, aside, path, other;
    bool linked;
    QByteArray old;
    QStringList entries;
    bool made = false;
};

} // namespace

void EndingSignalsTest::signal_during_run()
{
    QFETCH(QString, program);
    QFETCH(QString, op);
    QFETCH(bool, linked);
    QFETCH(int, signal);
    QFETCH(bool, ignored);
    QFETCH(int, then);
    QFETCH(int, gap_ms);
    QFETCH(bool, group);

    QTemporaryDir tmp;
    const Target target(tmp, op, linked);
    QVERIFY(target.made);

    const char *reader = program == DUMP_CHILD_119 ? READER_119 : READER_3X;
    Child child(local(program).constData(), {op, target.path}, reader, local(target.aside),
                ignored ? signal : 0);
    QVERIFY(child.started());
    QVERIFY2(child.wait_for_line(op == "none" || op == "dialog" ? "ready" : "progress"), child.shown());
    QCOMPARE(kill(child.pid, signal), 0);
    if (then) {
        sleep_ms(gap_ms);
        QCOMPARE(kill(group ? -child.pid : child.pid, then), 0);
    }
    QVERIFY2(child.wait_for_end(), child.shown());

    if (ignored) {
        QVERIFY2(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0, child.shown());
        QVERIFY2(child.lines().contains("result 1"), child.shown());
        EmulatedReader emulated(reader);
        QVERIFY(file_bytes(target.path) == bytes_of(emulated->save()));
    } else {
        QVERIFY2(WIFSIGNALED(child.status), child.shown());
        QCOMPARE(WTERMSIG(child.status), signal);
        QVERIFY(file_bytes(target.path) == target.old);
    }
    QVERIFY2(target.left_over().isEmpty(), qPrintable(target.left_over()));
}

// Closing the terminal window that started it: the shell passes SIGHUP on
// to its job, and the kernel sends another once the shell has ended.
void EndingSignalsTest::terminal_closed_during_run()
{
    QTemporaryDir tmp;
    const Target target(tmp, "rom", true);
    QVERIFY(target.made);

    Child child(DUMP_CHILD_32, {"rom", target.path}, READER_3X, local(target.aside), 0, true);
    QVERIFY(child.started());
    QVERIFY2(child.wait_for_line("progress"), child.shown());
    child.close_terminal();
    QVERIFY2(child.wait_for_end(), child.shown());

    QVERIFY2(WIFSIGNALED(child.status), child.shown());
    QCOMPARE(WTERMSIG(child.status), SIGHUP);
    QVERIFY(file_bytes(target.path) == target.old);
    QVERIFY2(target.left_over().isEmpty(), qPrintable(target.left_over()));
}

void EndingSignalsTest::second_signal_data()
{
    QTest::addColumn<int>("window_ms"); // signals this close to the first count as one
    QTest::addColumn<bool>("ends");     // a second signal after the window ends the process

    QTest::newRow("within the window: one request") << 60000 << false;
    QTest::newRow("after the window: ends at once") << 20 << true;
}

// The first signal is noted and handed to the event loop; a second one
// within the window changes nothing, one after it ends the process at once,
// by that signal. The second is raised in a child, which has the handlers
// and the first already noted.
void EndingSignalsTest::second_signal()
{
    QFETCH(int, window_ms);
    QFETCH(bool, ends);

    int woken = 0;
    struct sigaction before;
    QCOMPARE(sigaction(SIGTERM, nullptr, &before), 0);
    {
        EndingSignals ending([&woken]() { ++woken; }, window_ms);
        QCOMPARE(EndingSignals::received(), 0);
        QElapsedTimer since;
        since.start();
        QCOMPARE(kill(getpid(), SIGTERM), 0);
        QTRY_COMPARE(woken, 1);
        QCOMPARE(EndingSignals::received(), SIGTERM);
        if (ends)
            QTRY_VERIFY(since.elapsed() > window_ms);

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            raise(SIGINT);
            _exit(7);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (ends) {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), SIGINT);
        } else {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 7);
            // Here too: nothing dies, nothing more is handed on.
            QCOMPARE(raise(SIGHUP), 0);
            QCoreApplication::processEvents();
            QCOMPARE(EndingSignals::received(), SIGTERM);
        }
    }
    // The earlier actions are back.
    struct sigaction now;
    QCOMPARE(sigaction(SIGTERM, nullptr, &now), 0);
    QVERIFY(now.sa_handler == before.sa_handler);
    QCOMPARE(woken, 1);
}

QTEST_MAIN(EndingSignalsTest)
#include "test_ending_signals.moc"
