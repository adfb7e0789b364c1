#pragma once

// The program's build text; never translated.
extern const char VERSION_TEXT[];
