#include "worker_thread.h"

#include <climits>

int file_size(FILE *stream)
{
    fseek(stream, 0, SEEK_END);
    long size = ftell(stream);
    fseek(stream, 0, SEEK_SET);
    // A file too large for an int must not wrap round to a small size that a
    // caller would take as valid.
    if (size > INT_MAX)
        return INT_MAX;
    return static_cast<int>(size);
}
