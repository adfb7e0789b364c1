/*
 * The program's version, kept as a single text string.
 */
#include "version.h"

const char VERSION_TEXT[] = "1.19";
