/*
 * Times one ROM dump through the window, from the press until the window takes the result, and
 * reads the process's peak resident memory.
 */
#include "dump_support.h"

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include "console.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "test_support.h"
#include "window_support.h"

TimedDump timed_rom_dump(Gui &gui, const QString &target, int size)
{
    answer_file_dialog(target);
    QElapsedTimer clock;
    clock.start();
    gui.read_flash();
    const bool ended = wait_for_run(gui, gui.read_flash_thread, 600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const bool ok = ended && QFileInfo(target).size() == size
        && console_lines(gui.console).contains(">Success!");
    return {ok, seconds};
}

double peak_memory_mib()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    return usage.ru_maxrss / 1024.0;
}
