// A dump onto a file that exists, as an unprivileged user would meet it: a
// file the user may not write, a folder that takes no new names, hard links,
// an owner or group the user cannot give, ACL entries and extended
// attributes. quillow119's "Read FLASH" and "Read RAM" through the window;
// the file handling is the same in every program.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QProcess>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "data_support.h"
#include "gui.h"
#include "output_file.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "test_support.h"
#include "window_support.h"

namespace {

const int ROM_SIZE = 0x80000;
const int SAVE_SIZE = 0x8000;

// While it lives, the calling thread, and every thread it starts meanwhile,
// acts as the user name ("nobody" by default) with no further groups, when
// the test runs as root; root stays the saved identity, so that the
// destructor can return to it. The raw system calls change only the calling
// thread. Without root, the test already runs as a user and nothing changes.
class AsUser
{
public:
    explicit AsUser(const char *name = "nobody")
    {
        if (geteuid() != 0)
            return;
        groups.resize(size_t(getgroups(0, nullptr)));
        groups.resize(size_t(getgroups(int(groups.size()), groups.data())));
        gid = getegid();
        const uid_t user = uid_of(name);
        const gid_t group = gid_of(name);
        if (syscall(SYS_setgroups, 0, nullptr) != 0
            || syscall(SYS_setresgid, group, group, -1) != 0
            || syscall(SYS_setresuid, user, user, -1) != 0)
            qFatal("cannot act as %s", name);
        active = true;
    }
    ~AsUser()
    {
        if (!active)
            return;
        if (syscall(SYS_setresuid, 0, 0, 0) != 0 || syscall(SYS_setresgid, gid, gid, gid) != 0
            || syscall(SYS_setgroups, groups.size(), groups.data()) != 0)
            qFatal("cannot return to root");
        // Leaving root cleared it; the leak checker needs it at exit.
        prctl(PR_SET_DUMPABLE, 1);
    }
    AsUser(const AsUser &) = delete;
    AsUser &operator=(const AsUser &) = delete;

    static uid_t uid_of(const char *name)
    {
        const passwd *pw = getpwnam(name);
        if (!pw)
            qFatal("no user %s", name);
        return pw->pw_uid;
    }
    static gid_t gid_of(const char *name)
    {
        const passwd *pw = getpwnam(name);
        if (!pw)
            qFatal("no user %s", name);
        return pw->pw_gid;
    }
    static uid_t nobody_uid() { return uid_of("nobody"); }
    static gid_t nobody_gid() { return gid_of("nobody"); }
    // The ids files of "the user" get: nobody's under root, else our own.
    static uid_t user_uid() { return geteuid() == 0 ? nobody_uid() : geteuid(); }
    static gid_t user_gid() { return geteuid() == 0 ? nobody_gid() : getegid(); }

private:
    bool active = false;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

QByteArray local(const QString &path)
{
    return path.toLocal8Bit();
}

bool set_owner(const QString &path, uid_t uid, gid_t gid)
{
    return chown(local(path).constData(), uid, gid) == 0;
}

bool set_mode(const QString &path, mode_t mode)
{
    return chmod(local(path).constData(), mode) == 0;
}

struct stat stat_of(const QString &path)
{
    struct stat st;
    std::memset(&st, 0, sizeof st);
    stat(local(path).constData(), &st);
    return st;
}

using AttributeMap = std::map<QByteArray, QByteArray>;

// Every extended attribute of a file (ACL entries among them), by name; none
// where the file system has none (ENOTSUP). False, with the path and the
// error in why, where they cannot be read.
bool attributes_of(const QString &path, AttributeMap *out, QString *why)
{
    out->clear();
    const QByteArray name = local(path);
    const auto failed = [&](const QByteArray &call) {
        const int error = errno;
        *why = QString::fromLocal8Bit(call + ' ' + name + ": " + QByteArray(std::strerror(error))
                                      + " (errno " + QByteArray::number(error) + ')');
        return false;
    };
    ssize_t size = listxattr(name.constData(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP || failed("listxattr");
    QByteArray names(int(size), '\0');
    size = listxattr(name.constData(), names.data(), size_t(names.size()));
    if (size < 0)
        return failed("listxattr");
    names.resize(int(size));
    for (const QByteArray &key : names.split('\0')) {
        if (key.isEmpty())
            continue;
        size = getxattr(name.constData(), key.constData(), nullptr, 0);
        if (size < 0)
            return failed("getxattr " + key);
        QByteArray value(int(size), '\0');
        size = getxattr(name.constData(), key.constData(), value.data(), size_t(value.size()));
        if (size < 0)
            return failed("getxattr " + key);
        value.resize(int(size));
        (*out)[key] = value;
    }
    return true;
}

// The target's mode in a setup of existing_file.
mode_t mode_of_setup(const QString &setup)
{
    static const std::map<QString, mode_t> modes{
        {"protected", 0444},     {"foreign group", 0664},
        {"foreign owner", 0666}, {"default acl", 0640},
        {"inherited acl", 0640}, {"acl entry, inherited acl", 0640},
        {"set-user-ID", 04755},  {"set-group-ID", 02755},
        {"set-user-ID, hard link", 04755}};
    const auto it = modes.find(setup);
    return it == modes.end() ? 0644 : it->second;
}

QString octal(mode_t mode)
{
    return QString::number(mode, 8);
}

bool has_acl(const QString &path)
{
    return getxattr(local(path).constData(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// setfacl ARGS... on path; an empty string when it worked, else why not.
QString set_acl(const QStringList &args, const QString &path)
{
    QProcess p;
    p.start("setfacl", QStringList(args) << path);
    if (!p.waitForFinished(10000))
        return "setfacl did not run (package acl)";
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "setfacl failed: " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return QString();
}

// Whether the user daemon may open path for reading; under root only.
bool daemon_may_read(const QString &path)
{
    AsUser as("daemon");
    const int fd = open(local(path).constData(), O_RDONLY);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

} // namespace

class DumpTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void existing_file_data();
    void existing_file();
    void killed_while_keeping_aside_data();
    void killed_while_keeping_aside();
    void close_fails();
};

void DumpTargetTest::existing_file_data()
{
    QTest::addColumn<bool>("ram");      // "Read RAM", else "Read FLASH"
    QTest::addColumn<QString>("setup"); // plain, protected, read-only folder, hard link,
                                        // foreign group, foreign owner, no room aside,
                                        // acl entry, default acl, inherited acl,
                                        // "acl entry, inherited acl" (both), attribute,
                                        // set-user-ID, set-group-ID,
                                        // "set-user-ID, hard link"
    QTest::addColumn<QString>("fault"); // "", eeprom, silent, stops, cancel, full, no room,
                                        // half room
    QTest::addColumn<QString>("line");  // the result line; empty: the rule alone

    const QString ok = ">Success!";
    const QString no_file = ">Error opening file.";
    QTest::newRow("ROM, plain file") << false << "plain" << "" << ok;
    QTest::newRow("ROM, plain file, cancel") << false << "plain" << "cancel" << ">Canceled.";
    QTest::newRow("ROM, write-protected file") << false << "protected" << "" << no_file;
    QTest::newRow("RAM, write-protected file") << true << "protected" << "" << no_file;
    QTest::newRow("ROM, read-only folder") << false << "read-only folder" << "" << ok;
    QTest::newRow("ROM, read-only folder, silent reader") << false << "read-only folder" << "silent" << "";
    QTest::newRow("ROM, read-only folder, stream stops") << false << "read-only folder" << "stops" << "";
    QTest::newRow("ROM, read-only folder, cancel") << false << "read-only folder" << "cancel" << ">Canceled.";
    QTest::newRow("ROM, read-only folder, disk full")
        << false << "read-only folder" << "full" << ">File write error.";
    // Nothing can be written, not even the old contents back: they stay aside.
    QTest::newRow("ROM, read-only folder, no room at all")
        << false << "read-only folder" << "no room" << ">File write error.";
    QTest::newRow("RAM, read-only folder, longer old file") << true << "read-only folder" << "" << ok;
    QTest::newRow("RAM, read-only folder, EEPROM")
        << true << "read-only folder" << "eeprom" << ">Not support eep save.";
    QTest::newRow("RAM, read-only folder, cancel") << true << "read-only folder" << "cancel" << ">Canceled.";
    QTest::newRow("ROM, read-only folder, no room for the old contents")
        << false << "no room aside" << "" << no_file;
    // The copy aside fails partway: the part made is gone too.
    QTest::newRow("ROM, read-only folder, room for half the old contents")
        << false << "read-only folder" << "half room" << no_file;
    QTest::newRow("ROM, hard link") << false << "hard link" << "" << ok;
    QTest::newRow("ROM, hard link, stream stops") << false << "hard link" << "stops" << "";
    QTest::newRow("RAM, hard link") << true << "hard link" << "" << ok;
    // The user's own set-ID bits, which writing the file clears, come back.
    QTest::newRow("ROM, set-user-ID file") << false << "set-user-ID" << "" << ok;
    QTest::newRow("RAM, set-group-ID file") << true << "set-group-ID" << "" << ok;
    QTest::newRow("ROM, set-user-ID file, hard link") << false << "set-user-ID, hard link" << "" << ok;
    QTest::newRow("ROM, set-user-ID file, hard link, stream stops")
        << false << "set-user-ID, hard link" << "stops" << "";
    QTest::newRow("ROM, group the user cannot give") << false << "foreign group" << "" << ok;
    QTest::newRow("ROM, group the user cannot give, cancel")
        << false << "foreign group" << "cancel" << ">Canceled.";
    QTest::newRow("RAM, another user's file") << true << "foreign owner" << "" << ok;
    // Entries a new file beside it would lose or gain.
    QTest::newRow("ROM, ACL entry") << false << "acl entry" << "" << ok;
    QTest::newRow("ROM, ACL entry, cancel") << false << "acl entry" << "cancel" << ">Canceled.";
    QTest::newRow("ROM, folder's default ACL") << false << "default acl" << "" << ok;
    // The entry a new file would get, with another value.
    QTest::newRow("ROM, ACL entry the folder would give otherwise")
        << false << "acl entry, inherited acl" << "" << ok;
    QTest::newRow("RAM, extended attribute") << true << "attribute" << "" << ok;
    // The same entries as a new file gets: the new file is the same file.
    QTest::newRow("ROM, ACL the folder gives every file") << false << "inherited acl" << "" << ok;
}

// Whatever the folder allows, a failure or Cancel leaves the old bytes; a
// success leaves the new ones in the same file (inode, links, mode, owner,
// group), and nothing is left beside it or in the folder for old contents.
void DumpTargetTest::existing_file()
{
    QFETCH(bool, ram);
    QFETCH(QString, setup);
    QFETCH(QString, fault);
    QFETCH(QString, line);
    const bool root = geteuid() == 0;
    if ((setup == "foreign group" || setup == "foreign owner") && !root)
        QSKIP("needs root to give the file to another group or user");
    const bool acl = setup.endsWith(" acl") || setup == "acl entry";

    emu::Config config;
    config.firmware = 0x0119;
    config.rom_size = ROM_SIZE;
    config.save_kind = emu::SaveKind::Sram;
    config.save_bytes = SAVE_SIZE;
    EmulatedReader reader(config);
    set_footer_codes(reader, 0x02, fault == "eeprom" ? 0x10 : 0x02);
    Gui gui;

    // tmp/ holds the user's folder and the place for old contents.
    QTemporaryDir tmp;
    const QString folder = tmp.filePath("games");
    const QString aside = tmp.filePath("aside");
    QVERIFY(QDir().mkdir(folder) && QDir().mkdir(aside));
    QVERIFY(set_owner(tmp.path(), AsUser::user_uid(), AsUser::user_gid()));
    QVERIFY(set_owner(folder, AsUser::user_uid(), AsUser::user_gid()));
    // Other users may pass through to the folder, as in a home folder.
    QVERIFY(set_mode(tmp.path(), 0711));
    QVERIFY(set_mode(folder, 0755));
    QVERIFY(set_mode(aside, 0777));
    if (setup == "no room aside")
        QVERIFY(set_mode(aside, 0555));
    const QString target = folder + (ram ? "/game.sav" : "/game.ws");
    const QByteArray old = bytes_of(random_bytes(ram ? 100000 : 300000, 23));
    // Every file made in the folder from now on gets the entry.
    if (setup.endsWith("inherited acl")) {
        const QString why = set_acl({"-d", "-m", "u:daemon:r"}, folder);
        if (!why.isEmpty())
            QSKIP(qPrintable("the folder takes no default ACL: " + why));
    }
    QVERIFY(write_file(target, old));
    if (setup == "foreign group")
        QVERIFY(set_owner(target, AsUser::nobody_uid(), 0));
    else if (setup == "foreign owner")
        QVERIFY(set_owner(target, 0, 0));
    else
        QVERIFY(set_owner(target, AsUser::user_uid(), AsUser::user_gid()));
    if (setup.startsWith("acl entry")) {
        const QString why = set_acl({"-m", "u:daemon:---"}, target);
        if (!why.isEmpty())
            QSKIP(qPrintable("the file takes no ACL: " + why));
    }
    // A file without entries in a folder whose new files get some.
    if (setup == "default acl") {
        const QString why = set_acl({"-d", "-m", "u:daemon:rw"}, folder);
        if (!why.isEmpty())
            QSKIP(qPrintable("the folder takes no default ACL: " + why));
        QVERIFY(!has_acl(target));
    }
    if (setup == "attribute"
        && setxattr(local(target).constData(), "user.note", "saved at the inn", 16, 0) != 0)
        QSKIP(qPrintable(QString("the file takes no extended attribute: ") + std::strerror(errno)));
    // After the owner, whose change clears set-ID bits, and the ACL entries,
    // which set the group bits.
    const mode_t mode = mode_of_setup(setup);
    QVERIFY(set_mode(target, mode));
    const bool linked = setup.endsWith("hard link");
    if (linked)
        QCOMPARE(link(local(target).constData(), local(folder + "/other").constData()), 0);
    if (setup == "read-only folder" || setup == "no room aside")
        QVERIFY(set_mode(folder, 0555));
    const struct stat before = stat_of(target);
    QCOMPARE(octal(before.st_mode & 07777), octal(mode));
    AttributeMap attributes;
    QString why;
    QVERIFY2(attributes_of(target, &attributes, &why), qPrintable(why));
    const QStringList entries = dir_entries(folder);
    if (setup == "inherited acl")
        QVERIFY(has_acl(target));
    // Who the entries let read the file, before and after.
    const bool daemon_reads = setup == "inherited acl";
    if (acl && root)
        QCOMPARE(daemon_may_read(target), daemon_reads);

    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", local(aside));
    if (fault == "silent")
        reader->silence_from_command(reader->command_count() + 1);
    if (fault == "stops")
        reader->stop_stream_after(100);
    const int sent = reader->command_count();
    WorkerThread *worker = ram ? static_cast<WorkerThread *>(gui.read_ram_thread)
                               : static_cast<WorkerThread *>(gui.read_flash_thread);
    const int from = line_count(gui);
    bool waited = false;
    {
        std::unique_ptr<CancelAtFirstBlock> cancel;
        if (fault == "cancel")
            cancel.reset(new CancelAtFirstBlock(gui, worker));
        // Room for what the file holds already, and no more; or for half
        // of it; or, once the old contents are aside and the first piece is
        // read, none.
        std::unique_ptr<FileSizeLimit> full;
        if (fault == "full")
            full.reset(new FileSizeLimit(rlim_t(old.size())));
        if (fault == "half room")
            full.reset(new FileSizeLimit(rlim_t(old.size() / 2)));
        QMetaObject::Connection no_room;
        if (fault == "no room")
            no_room = connect(worker, &WorkerThread::set_progress, worker, [&full]() {
                if (!full)
                    full.reset(new FileSizeLimit(0));
            }, Qt::DirectConnection);
        AsUser user;
        answer_file_dialog(target);
        if (ram)
            gui.read_ram();
        else
            gui.read_flash();
        waited = wait_for_run(gui, worker);
        disconnect(no_room);
    }
    qputenv("TMPDIR", tmpdir);
    QVERIFY(waited);

    QStringList lines{(ram ? "Reading data from RAM to file:\n" : "Reading data from FLASH to file:\n")
                      + target};
    if (!line.isEmpty())
        lines << line;
    QCOMPARE(lines_since(gui, from), rendered(lines << rule()));
    const QByteArray now = file_bytes(target);
    if (line == ">Success!")
        QVERIFY(now == (ram ? bytes_of(reader->save()) : bytes_of(reader->rom())));
    else
        QVERIFY(now == old);
    if (line == ">Error opening file.")
        QCOMPARE(reader->command_count(), sent);

    const struct stat after = stat_of(target);
    QCOMPARE(octal(after.st_mode), octal(before.st_mode));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_nlink, before.st_nlink);
    AttributeMap attributes_after;
    QVERIFY2(attributes_of(target, &attributes_after, &why), qPrintable(why));
    QVERIFY(attributes_after == attributes);
    if (acl && root)
        QCOMPARE(daemon_may_read(target), daemon_reads);
    // Written in place wherever a new file would not be the same file.
    const QStringList same_as_new{"plain", "inherited acl", "set-user-ID", "set-group-ID"};
    if (!same_as_new.contains(setup))
        QCOMPARE(after.st_ino, before.st_ino);
    else if (line == ">Success!")
        QVERIFY(after.st_ino != before.st_ino);
    if (linked)
        QVERIFY(file_bytes(folder + "/other") == now);
    QCOMPARE(dir_entries(folder), entries);
    const QStringList kept = dir_entries(aside);
    if (fault == "no room") {
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept[0].startsWith("quillow-game.ws."));
        QVERIFY(file_bytes(aside + "/" + kept[0]) == old);
    } else {
        QCOMPARE(kept, QStringList());
    }
    check_left_clean(gui, reader, target);
}

void DumpTargetTest::killed_while_keeping_aside_data()
{
    QTest::addColumn<bool>("killed"); // while the old contents are copied

    QTest::newRow("killed during the copy") << true;
    QTest::newRow("ended after the copy") << false;
}

// A program that dies while the old contents are copied aside leaves no
// file under the name of a whole copy: the only one under that name is one
// that holds them all. A child opens the file, in place (it has another
// link); a file size limit kills it once part of the copy is written.
void DumpTargetTest::killed_while_keeping_aside()
{
    QFETCH(bool, killed);
    QTemporaryDir tmp;
    const QString target = tmp.filePath("game.ws");
    const QString aside = tmp.filePath("aside");
    QVERIFY(QDir().mkdir(aside));
    const QByteArray old = bytes_of(random_bytes(300000, 5));
    QVERIFY(write_file(target, old));
    QCOMPARE(link(local(target).constData(), local(tmp.filePath("other")).constData()), 0);
    const QByteArray path = local(target);
    const QByteArray tmpdir = local(aside);

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        setenv("TMPDIR", tmpdir.constData(), 1);
        rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (killed) {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit = {100000, 100000};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        _exit(open_regular_file(path.constData(), "wb") ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    if (killed)
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    else
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QVERIFY(file_bytes(target) == old);
    const QString whole = "quillow-game.ws.";
    QStringList copies;
    for (const QString &name : dir_entries(aside)) {
        if (name.startsWith(whole) && name.size() == whole.size() + 6)
            copies << name;
    }
    QCOMPARE(copies.size(), killed ? 0 : 1);
    for (const QString &name : copies)
        QVERIFY2(file_bytes(aside + "/" + name) == old, qPrintable(name));
}

// The stream of a new file whose close fails (here its last data, which
// only the close writes, exceeds the file size limit): the dump is not
// complete. A run that failed already keeps its own result.
void DumpTargetTest::close_fails()
{
    QTemporaryDir tmp;
    const int before = open_descriptor_count();
    for (const bool keep : {true, false}) {
        const QString path = tmp.filePath(keep ? "kept.ws" : "dropped.ws");
        FILE *stream = open_regular_file(local(path).constData(), "wb");
        QVERIFY(stream);
        const QByteArray data = bytes_of(random_bytes(1000, 9));
        QCOMPARE(fwrite(data.constData(), 1, size_t(data.size()), stream), size_t(data.size()));
        bool closed;
        {
            FileSizeLimit limit(100);
            closed = close_stream(stream, keep);
        }
        QCOMPARE(closed, !keep);
    }
    QCOMPARE(open_descriptor_count(), before);
}

QTEST_MAIN(DumpTargetTest)
#include "test_dump_target.moc"
