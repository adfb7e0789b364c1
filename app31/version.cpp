/*
 * Holds the version text that the about dialog appends, untranslated, after the product line.
 */
#include "version.h"

const char VERSION_TEXT[] = "for DOr 3.1 build 150730";
