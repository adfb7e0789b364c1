// The handover of the operations that move a file: what the "Read" and
// "Write RAM" slots of every program do once their own checks have passed.
#pragma once

#include <QString>

class DataWorker;
class Gui;
struct SettingsCopy;

// Asks for the target (save dialog), opens the worker's link, appends ext
// unless the name holds it in any case, opens the file for writing, hands
// the settings over, starts the worker and logs log_text, "\n" and the name.
// worker and values are the same worker object.
void start_dump(Gui *gui, DataWorker *worker, SettingsCopy *values, const QString &caption,
                const QString &filter, const QString &ext, const QString &log_text);

// How a save file's length must match the save size that was set.
enum class SaveFileRule {
    Exact,   // the length is the save size
    AtLeast  // a size of 0 takes any file; else the file may be longer
};

// "Write RAM": asks for the source (open dialog), opens the worker's link and
// the file, hands the settings over, refuses a file that did not open or
// whose length breaks the rule (report, idle window, link and file closed),
// starts the worker and logs the name and the file's length.
void start_save_write(Gui *gui, DataWorker *worker, SettingsCopy *values, const QString &caption,
                      const QString &filter, SaveFileRule rule);
