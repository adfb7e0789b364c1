// What the dump benchmarks share: one ROM dump through a program's window,
// timed from the press, and the process's peak memory.
#pragma once

#include <QString>

class Gui;

struct TimedDump {
    bool ok;        // the run ended, the file holds size bytes, ">Success!"
    double seconds; // host time from the press, file dialog included
};

// Answers the file dialog with target, presses the ROM read button and waits
// until the window has taken the result.
TimedDump timed_rom_dump(Gui &gui, const QString &target, int size);

// ru_maxrss of the process so far.
double peak_memory_mib();
