#include "worker_thread.h"

#include <climits>

int file_size(FILE *stream)
{
    // A stream that cannot seek (a pipe) has no size to give.
    if (fseek(stream, 0, SEEK_END) != 0)
        return -1;
    long size = ftell(stream);
    if (fseek(stream, 0, SEEK_SET) != 0)
        return -1;
    // A file too large for an int must not wrap round to a small size that a
    // caller would take as valid.
    if (size > INT_MAX)
        return INT_MAX;
    return static_cast<int>(size);
}
