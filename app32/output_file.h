// Opening the operations' files: regular files only, never a wait on a pipe
// or a device, and a dump onto an existing file that keeps the old contents
// until it is complete.
#pragma once

#include <cstdio>

// fopen(path, mode) for regular files. Null, without blocking, when the name
// is a FIFO, a directory or a device, as when it does not open. A "w" mode on
// an existing file is refused where the user may not write the file, as
// fopen would refuse it; otherwise the stream stands in for the file until
// close_stream: a new file beside it (same mode, owner, group and extended
// attributes) that takes its place, or, where such a file would not be the
// same file (other hard links, an owner, group, ACL entry or other extended
// attribute that it would not have) or cannot be made (a folder that takes
// no new names), the file itself, its old contents copied first to a file in
// $TMPDIR (or /tmp), which ends in ".part" until the copy is whole. Null
// where neither can be had.
FILE *open_regular_file(const char *path, const char *mode);

// fclose. For a stream that stands in for an existing file: with keep, its
// data becomes the file's contents; without, the file keeps (or gets back)
// its old contents. False when a kept file could not be completed or put in
// place, or old contents could not be put back (they then stay in $TMPDIR),
// or when the stream of a kept new file does not close. Either way the file
// keeps its mode where the user owns it: the set-user-ID and set-group-ID
// bits that writing it cleared are given back.
bool close_stream(FILE *stream, bool keep);
