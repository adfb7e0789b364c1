// Opening the operations' files: regular files only, never a wait on a pipe
// or a device, and a dump that replaces an existing file only once it is
// complete.
#pragma once

#include <cstdio>

// fopen(path, mode) for regular files. Null, without blocking, when the name
// is a FIFO, a directory or a device, as when it does not open. A "w" mode on
// an existing file opens a new file beside it instead, with the old file's
// permissions; close_stream decides whether it takes the old file's place.
FILE *open_regular_file(const char *path, const char *mode);

// fclose. For a stream that stands in for an existing file: with keep, the
// new file replaces the old one; without, it is removed and the old file
// stays as it was. False when a kept file could not be completed or put in
// place (the old file then stays as it was too).
bool close_stream(FILE *stream, bool keep);
