/*
 * Defines the fixed build text that version.h declares.
 */
#include "version.h"

const char VERSION_TEXT[] = "for DOr 3.2 build 150925";
