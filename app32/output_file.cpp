#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A stream that stands in for an existing file until it is closed.
struct Replacement {
    FILE *stream = nullptr;
    dev_t device = 0; // of the stream's file
    ino_t inode = 0;
    mode_t mode = 0; // the old file's permission bits
    // A new file beside the target, renamed over it on success.
    std::string temp;
    std::string target;
    // Or the target itself, written in place: its descriptor (the stream's,
    // duplicated) and its old contents, kept aside in backup.
    int file_fd = -1;
    int backup_fd = -1;
    std::string backup;
    off_t old_size = 0;

    bool in_place() const { return file_fd >= 0; }
};

// The replacements still open. A stream is opened on the GUI thread and
// closed on a worker thread.
class PendingReplacements
{
public:
    void add(const Replacement &r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        drop_locked(r.stream);
        entries.push_back(r);
    }

    // Takes the entry of stream out; false when it has none. The entry must
    // still describe the stream's file, so that a stream that was closed
    // elsewhere and whose address came back is not mistaken for it.
    bool take(FILE *stream, Replacement *out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->stream != stream)
                continue;
            const Replacement r = *it;
            entries.erase(it);
            struct stat st;
            if (fstat(fileno(stream), &st) != 0 || st.st_dev != r.device
                || st.st_ino != r.inode) {
                if (r.in_place()) {
                    close(r.file_fd);
                    close(r.backup_fd);
                }
                return false;
            }
            *out = r;
            return true;
        }
        return false;
    }

private:
    void drop_locked(FILE *stream)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->stream == stream) {
                entries.erase(it);
                return;
            }
        }
    }

    std::mutex mutex;
    std::vector<Replacement> entries;
};

PendingReplacements pending;

struct OpenMode {
    int flags;
    bool truncates;
};

bool parse_mode(const char *mode, OpenMode *out)
{
    const bool both = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        *out = {both ? O_RDWR : O_RDONLY, false};
        return true;
    case 'w':
        *out = {(both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, true};
        return true;
    case 'a':
        *out = {(both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, false};
        return true;
    default:
        return false;
    }
}

// True when fd is a regular file, then made blocking (O_NONBLOCK only served
// the open); otherwise fd is closed.
bool regular_descriptor(int fd, struct stat *st)
{
    if (fd < 0)
        return false;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

// The stream of an open descriptor when it is a regular file; the descriptor
// is closed otherwise.
FILE *stream_of_regular(int fd, const char *mode)
{
    struct stat st;
    if (!regular_descriptor(fd, &st))
        return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (!stream)
        close(fd);
    return stream;
}

bool synced(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL;
}

// Gives fd its mode back after its last write: writing or truncating a file
// without privilege clears its set-user-ID and set-group-ID bits.
void restore_mode(int fd, mode_t mode)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_mode & 07777) == mode)
        return;
    // Refused where the user does not own the file, which then keeps the
    // mode it has.
    fchmod(fd, mode);
}

// Copies everything of from, from its start, over to's bytes from its start,
// a bounded piece at a time; the count copied, or -1.
off_t copy_contents(int from, int to)
{
    std::vector<char> buffer(0x10000);
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return at;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = pwrite(to, buffer.data() + put, size_t(got - put), at + put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            put += n;
        }
        at += got;
    }
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// What read(buffer, size) gives, sized by read(nullptr, 0) first, and read
// again where it grew in between (ERANGE).
template <typename Read>
bool read_sized(Read read, std::string *out)
{
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return false;
        out->resize(size_t(size));
        const ssize_t got = size ? read(&(*out)[0], out->size()) : 0;
        if (got >= 0) {
            out->resize(size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// The extended attributes of fd, ACL entries among them, sorted by name;
// false where one cannot be read. None where the file system has none.
bool attributes_of(int fd, Attributes *out)
{
    out->clear();
    std::string names;
    if (!read_sized([fd](char *b, size_t n) { return flistxattr(fd, b, n); }, &names))
        return errno == ENOTSUP;
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        std::string value;
        if (!read_sized([fd, &name](char *b, size_t n) { return fgetxattr(fd, name.c_str(), b, n); },
                        &value))
            return false;
        out->emplace_back(name, value);
    }
    std::sort(out->begin(), out->end());
    return true;
}

// Whether two files carry the same extended attributes: who may read a file
// and what is noted on it stay with the file.
bool same_attributes(int a, int b)
{
    Attributes of_a, of_b;
    return attributes_of(a, &of_a) && attributes_of(b, &of_b) && of_a == of_b;
}

// A new file beside target that takes its place whole: null where that
// would change what the file is (another name links to it, or its owner,
// group, mode or extended attributes, ACL entries among them, cannot be
// given to the new file), or where the folder takes no new name. old_fd is
// the target's.
FILE *open_replacement(const std::string &target, int old_fd, const struct stat &old,
                       const char *mode)
{
    if (old.st_nlink != 1)
        return nullptr;
    std::vector<char> temp(target.begin(), target.end());
    static const char suffix[] = ".XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return nullptr;
    // Either may fail for another user's file; the check below tells.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
    if (fchmod(fd, old.st_mode & 07777) != 0) {
    }
    struct stat st;
    FILE *stream = nullptr;
    if (fstat(fd, &st) == 0 && st.st_uid == old.st_uid && st.st_gid == old.st_gid
        && (st.st_mode & 07777) == (old.st_mode & 07777) && same_attributes(old_fd, fd))
        stream = fdopen(fd, mode);
    if (!stream) {
        close(fd);
        unlink(temp.data());
        return nullptr;
    }
    Replacement r;
    r.stream = stream;
    r.device = st.st_dev;
    r.inode = st.st_ino;
    r.mode = old.st_mode & 07777;
    r.temp = temp.data();
    r.target = target;
    pending.add(r);
    return stream;
}

// Where the old contents of a file written in place are kept meanwhile.
std::string backup_folder()
{
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

const char PART[] = ".part";

// Gives the copy at part (a name ending in PART) the name without it, which
// no file may have yet; the folder's entry then reaches the disk.
bool name_whole(const std::string &folder, const std::string &part, std::string *whole)
{
    *whole = part.substr(0, part.size() - (sizeof PART - 1));
    if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, whole->c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without that rename: a second link, never a
        // replaced file.
        if (link(part.c_str(), whole->c_str()) != 0)
            return false;
        unlink(part.c_str());
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        synced(dir);
        close(dir);
    }
    return true;
}

// The file of fd itself, written from its start: its old contents are first
// copied aside (to the disk), so that close_stream can put them back. The
// copy is named as whole only once it is. Null (fd closed) when they cannot
// be kept.
FILE *open_in_place(int fd, const char *path, const struct stat &old, const char *mode)
{
    const char *slash = std::strrchr(path, '/');
    // Cut so that the name stays within a folder entry's length.
    const std::string base = std::string(slash ? slash + 1 : path).substr(0, 200);
    const std::string folder = backup_folder();
    const std::string name = folder + "/quillow-" + base + ".XXXXXX" + PART;
    std::vector<char> part(name.begin(), name.end());
    part.push_back('\0');
    Replacement r;
    r.device = old.st_dev;
    r.inode = old.st_ino;
    r.mode = old.st_mode & 07777;
    r.backup_fd = mkstemps(part.data(), int(sizeof PART - 1));
    bool named = false;
    if (r.backup_fd >= 0) {
        r.old_size = copy_contents(fd, r.backup_fd);
        named = r.old_size >= 0 && synced(r.backup_fd)
            && name_whole(folder, part.data(), &r.backup);
        if (named)
            r.file_fd = dup(fd);
        if (r.file_fd >= 0)
            r.stream = fdopen(fd, mode);
    }
    if (!r.stream) {
        const int saved = errno;
        if (r.file_fd >= 0)
            close(r.file_fd);
        if (r.backup_fd >= 0) {
            close(r.backup_fd);
            unlink(named ? r.backup.c_str() : part.data());
        }
        close(fd);
        errno = saved;
        return nullptr;
    }
    pending.add(r);
    return r.stream;
}

// "w" on an existing regular file: refused as fopen would refuse it (the user
// may not write it); else a replacement beside it, or the file in place,
// which needs its old contents to be readable.
FILE *open_existing(const char *path, const OpenMode &how, const char *mode)
{
    int fd = open(path, O_RDWR | O_NONBLOCK);
    const bool readable = fd >= 0;
    if (!readable && errno == EACCES)
        fd = open(path, (how.flags & ~(O_CREAT | O_TRUNC)) | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return stream_of_regular(open(path, how.flags | O_NONBLOCK, 0666), mode);
    struct stat st;
    if (!regular_descriptor(fd, &st))
        return nullptr;
    char resolved[PATH_MAX];
    // Through a link, the file it names is the one replaced.
    if (realpath(path, resolved)) {
        if (FILE *stream = open_replacement(resolved, fd, st, mode)) {
            close(fd);
            return stream;
        }
    }
    if (!readable) {
        close(fd);
        errno = EACCES;
        return nullptr;
    }
    return open_in_place(fd, path, st, mode);
}

bool close_in_place(FILE *stream, const Replacement &r, bool keep)
{
    // Whatever the stream still holds reaches the file before the file is
    // cut to its new length or gets its old contents back.
    bool done = fflush(stream) == 0;
    if (fclose(stream) != 0)
        done = false;
    if (keep && done) {
        const off_t end = lseek(r.file_fd, 0, SEEK_CUR);
        done = end >= 0 && ftruncate(r.file_fd, end) == 0;
        if (done)
            restore_mode(r.file_fd, r.mode);
        done = done && synced(r.file_fd);
    }
    bool intact = keep && done;
    if (!intact) {
        intact = copy_contents(r.backup_fd, r.file_fd) == r.old_size
            && ftruncate(r.file_fd, r.old_size) == 0;
        if (intact)
            restore_mode(r.file_fd, r.mode);
        intact = intact && synced(r.file_fd);
    }
    // Old contents that could not be put back stay where they were kept.
    if (intact)
        unlink(r.backup.c_str());
    close(r.file_fd);
    close(r.backup_fd);
    return keep ? done : intact;
}

} // namespace

FILE *open_regular_file(const char *path, const char *mode)
{
    OpenMode how;
    if (!parse_mode(mode, &how)) {
        errno = EINVAL;
        return nullptr;
    }
    // Named first, so that a device is never opened (opening one may act)
    // and a FIFO is never waited on.
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    if (exists && how.truncates)
        return open_existing(path, how, mode);
    // What the name is may change between the look and the open; the open
    // does not wait and the descriptor is looked at again.
    return stream_of_regular(open(path, how.flags | O_NONBLOCK, 0666), mode);
}

bool close_stream(FILE *stream, bool keep)
{
    Replacement r;
    if (!pending.take(stream, &r)) {
        // A close that fails may have lost what it was to write.
        const bool closed = fclose(stream) == 0;
        return closed || !keep;
    }
    if (r.in_place())
        return close_in_place(stream, r, keep);
    if (!keep) {
        fclose(stream);
        unlink(r.temp.c_str());
        return true;
    }
    bool done = fflush(stream) == 0;
    if (done)
        restore_mode(fileno(stream), r.mode);
    // The data is on the disk before the name moves to it.
    if (done && !synced(fileno(stream)))
        done = false;
    if (fclose(stream) != 0)
        done = false;
    if (done && rename(r.temp.c_str(), r.target.c_str()) != 0)
        done = false;
    if (!done)
        unlink(r.temp.c_str());
    return done;
}
