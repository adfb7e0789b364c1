#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stream that writes a new file beside the one it is to replace.
struct Replacement {
    FILE *stream;
    dev_t device;
    ino_t inode;
    std::string temp;
    std::string target;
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
                || st.st_ino != r.inode)
                return false;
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

// The stream of an open descriptor when it is a regular file; the descriptor
// is closed otherwise. O_NONBLOCK only served the open.
FILE *stream_of_regular(int fd, const char *mode)
{
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, mode);
    if (!stream)
        close(fd);
    return stream;
}

// A new file beside target with the old file's permissions (and owner, where
// that may be given), as a stream registered to replace target; null when no
// such file can be made there.
FILE *open_replacement(const std::string &target, const struct stat &old, const char *mode)
{
    std::vector<char> temp(target.begin(), target.end());
    static const char suffix[] = ".XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return nullptr;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Another user's file: the new one stays ours.
    }
    if (fchmod(fd, old.st_mode & 07777) != 0) {
        // Kept as mkstemp made it: readable and writable by its owner.
    }
    struct stat st;
    FILE *stream = fstat(fd, &st) == 0 ? fdopen(fd, mode) : nullptr;
    if (!stream) {
        close(fd);
        unlink(temp.data());
        return nullptr;
    }
    pending.add({stream, st.st_dev, st.st_ino, std::string(temp.data()), target});
    return stream;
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
    if (exists && how.truncates) {
        char resolved[PATH_MAX];
        // Through a link, the file it names is the one replaced.
        if (realpath(path, resolved)) {
            if (FILE *stream = open_replacement(resolved, st, mode))
                return stream;
        }
        // No new file can be made beside it (a directory that takes no new
        // names): the file is written in place, as fopen would.
    }
    // What the name is may change between the look and the open; the open
    // does not wait and the descriptor is looked at again.
    return stream_of_regular(open(path, how.flags | O_NONBLOCK, 0666), mode);
}

bool close_stream(FILE *stream, bool keep)
{
    Replacement r;
    if (!pending.take(stream, &r)) {
        fclose(stream);
        return true;
    }
    if (!keep) {
        fclose(stream);
        unlink(r.temp.c_str());
        return true;
    }
    bool done = fflush(stream) == 0;
    // The data is on the disk before the name moves to it.
    if (done && fsync(fileno(stream)) != 0 && errno != EINVAL)
        done = false;
    if (fclose(stream) != 0)
        done = false;
    if (done && rename(r.temp.c_str(), r.target.c_str()) != 0)
        done = false;
    if (!done)
        unlink(r.temp.c_str());
    return done;
}
