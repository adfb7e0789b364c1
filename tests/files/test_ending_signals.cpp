// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: a
// dump in progress stops, its file keeps the old bytes, nothing is left
// beside it or in $TMPDIR, and the program then ends by that signal. The
// programs run as child processes (dump_child) on the paced emulated reader.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A program started with its standard output on a pipe, which the test
// reads line by line; killed and awaited at the end if still running.
class Child
{
public:
    // ignored: a signal the child starts with ignored (0: none).
    Child(const char *program, const QStringList &args, const char *reader,
          const QByteArray &tmpdir, int ignored)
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
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            for (const int s : {SIGTERM, SIGINT, SIGHUP})
                std::signal(s, s == ignored ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program, argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Child()
    {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid > 0 && out >= 0; }

    // Reads until line is among the lines, or the output ends, or the bound.
    bool wait_for_line(const QString &line, int bound_ms = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!lines().contains(line)) {
            if (!read_some(int(bound_ms - timer.elapsed())))
                return false;
        }
        return true;
    }

    // Reads to the end of its output and reaps it; false past the bound.
    bool wait_for_end(int bound_ms = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (read_some(int(bound_ms - timer.elapsed()))) {
        }
        if (!at_end)
            return false;
        reaped = waitpid(pid, &status, 0) == pid;
        return reaped;
    }

    QStringList lines() const { return QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts); }

    pid_t pid = -1;
    int status = 0;

private:
    // One read; false at the end of the output or past the time left.
    bool read_some(int left_ms)
    {
        if (at_end || left_ms <= 0)
            return false;
        pollfd p = {out, POLLIN, 0};
        const int ready = poll(&p, 1, left_ms);
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buffer[256];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0) {
            at_end = true;
            return false;
        }
        text.append(buffer, int(n));
        return true;
    }

    QTemporaryDir runtime;
    std::vector<std::string> env_strings;
    int out = -1;
    bool at_end = false;
    bool reaped = false;
    QByteArray text;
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
    void signal_during_run_data();
    void signal_during_run();
    void second_signal_ends_at_once();
};

void EndingSignalsTest::signal_during_run_data()
{
    QTest::addColumn<QString>("program"); // dump_child of quillow32 or quillow119
    QTest::addColumn<QString>("op");      // rom, ram, dialog (its file dialog open), none
    QTest::addColumn<bool>("linked");     // the file has a second name (written in place)
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("ignored"); // started with the signal ignored

    const QString q32 = DUMP_CHILD_32, q119 = DUMP_CHILD_119;
    QTest::newRow("quillow32 Read ROM, hard link, SIGTERM") << q32 << "rom" << true << SIGTERM << false;
    QTest::newRow("quillow32 Read RAM, hard link, SIGHUP") << q32 << "ram" << true << SIGHUP << false;
    QTest::newRow("quillow32 Read ROM, plain file, SIGINT") << q32 << "rom" << false << SIGINT << false;
    QTest::newRow("quillow119 Read FLASH, plain file, SIGTERM")
        << q119 << "rom" << false << SIGTERM << false;
    QTest::newRow("quillow119 Read RAM, hard link, SIGHUP") << q119 << "ram" << true << SIGHUP << false;
    QTest::newRow("quillow32, no run, SIGTERM") << q32 << "none" << false << SIGTERM << false;
    QTest::newRow("quillow32, file dialog open, SIGINT") << q32 << "dialog" << false << SIGINT << false;
    // nohup, a background job: the run goes on to its end.
    QTest::newRow("quillow32 Read RAM, SIGHUP ignored") << q32 << "ram" << true << SIGHUP << true;
}

void EndingSignalsTest::signal_during_run()
{
    QFETCH(QString, program);
    QFETCH(QString, op);
    QFETCH(bool, linked);
    QFETCH(int, signal);
    QFETCH(bool, ignored);

    QTemporaryDir tmp;
    const QString folder = tmp.filePath("games");
    const QString aside = tmp.filePath("aside");
    QVERIFY(QDir().mkdir(folder) && QDir().mkdir(aside));
    const QString target = folder + (op == "ram" ? "/game.sav" : "/game.ws");
    const QString other = folder + "/other";
    const QByteArray old = bytes_of(random_bytes(op == "ram" ? 100000 : 300000, 31));
    QVERIFY(write_file(target, old));
    if (linked)
        QCOMPARE(link(local(target).constData(), local(other).constData()), 0);
    const QStringList entries = dir_entries(folder);

    const char *reader = program == DUMP_CHILD_119 ? READER_119 : READER_3X;
    Child child(local(program).constData(), {op, target}, reader, local(aside),
                ignored ? signal : 0);
    QVERIFY(child.started());
    QVERIFY2(child.wait_for_line(op == "none" || op == "dialog" ? "ready" : "progress"),
             qPrintable(child.lines().join('|')));
    QCOMPARE(kill(child.pid, signal), 0);
    QVERIFY2(child.wait_for_end(), qPrintable(child.lines().join('|')));

    if (ignored) {
        QVERIFY(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
        QVERIFY2(child.lines().contains("result 1"), qPrintable(child.lines().join('|')));
        EmulatedReader emulated(reader);
        QVERIFY(file_bytes(target) == bytes_of(emulated->save()));
    } else {
        QVERIFY2(WIFSIGNALED(child.status), qPrintable(child.lines().join('|')));
        QCOMPARE(WTERMSIG(child.status), signal);
        QVERIFY(file_bytes(target) == old);
    }
    if (linked)
        QVERIFY(file_bytes(other) == file_bytes(target));
    QCOMPARE(dir_entries(folder), entries);
    QCOMPARE(dir_entries(aside), QStringList());
}

// The first signal is noted and handed to the event loop; a second one,
// while the program is ending, ends it at once, by that signal. The second
// is raised in a child, which has the handlers and the first already noted.
void EndingSignalsTest::second_signal_ends_at_once()
{
    int woken = 0;
    struct sigaction before;
    QCOMPARE(sigaction(SIGTERM, nullptr, &before), 0);
    {
        EndingSignals ending([&woken]() { ++woken; });
        QCOMPARE(EndingSignals::received(), 0);
        QCOMPARE(kill(getpid(), SIGTERM), 0);
        QTRY_COMPARE(woken, 1);
        QCOMPARE(EndingSignals::received(), SIGTERM);

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            raise(SIGINT);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGINT);
    }
    // The earlier actions are back.
    struct sigaction now;
    QCOMPARE(sigaction(SIGTERM, nullptr, &now), 0);
    QVERIFY(now.sa_handler == before.sa_handler);
    QCOMPARE(woken, 1);
}

QTEST_MAIN(EndingSignalsTest)
#include "test_ending_signals.moc"
