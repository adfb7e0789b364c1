/*
 * Carries out the shared second half of the file operations: dialog, worker link, file, settings
 * copy, start and console line. Dumps open the target for writing without checks of their own;
 * save writes open the source, measure it and refuse a missing file or a wrong length before the
 * worker starts. In both, the settings go to the worker after the link opens and before the start.
 */
#include "handover.h"

// The program's own link interface, found on the include path.
#include <abstract_port.h>
#include "console.h"
#include "gui.h"
#include "result_codes.h"
#include "worker_thread.h"

void start_dump(Gui *gui, DataWorker *worker, SettingsCopy *values, const QString &caption,
                const QString &filter, const QString &ext, const QString &log_text)
{
    // A cancelled dialog leaves the window untouched.
    if (gui->ask_save_file(caption, filter).isEmpty())
        return;
    if (!gui->open_worker_port(worker))
        return;

    gui->file_name = add_extension(gui->file_name, ext);
    worker->file = open_file(gui->file_name, "wb");
    // The panel's values go into the worker object before its thread starts.
    values->take_settings(gui->settings);
    gui->start_worker(worker);
    gui->console->print(log_text + QLatin1String("\n") + gui->file_name);
}

// E.g. Exact with 32768 takes only 32768 bytes; AtLeast with 8192 takes a 32768-byte file, and
// with 0 any file.
static bool length_fits(int length, int save_size, SaveFileRule rule)
{
    if (rule == SaveFileRule::Exact)
        return length == save_size;
    return save_size == 0 || length >= save_size;
}

void start_save_write(Gui *gui, DataWorker *worker, SettingsCopy *values, const QString &caption,
                      const QString &filter, SaveFileRule rule)
{
    if (gui->ask_open_file(caption, filter).isEmpty())
        return;
    if (!gui->open_worker_port(worker))
        return;

    FILE *stream = open_file(gui->file_name, "rb");
    // The settings must be copied first: the length check reads values->save_size.
    values->take_settings(gui->settings);
    // The file is measured here, so a stream that did not open is refused
    // here too; print_error gives the report and the idle window.
    if (!stream) {
        gui->print_error(RESULT_FILE_OPEN);
        // The link is closed but kept, to be freed by the next open_worker_port or by ~Gui.
        worker->port->close();
        return;
    }
    const int length = file_size(stream);
    if (!length_fits(length, values->save_size, rule)) {
        gui->print_error(RESULT_BAD_FILE_SIZE);
        worker->port->close();
        fclose(stream);
        return;
    }
    // From here the worker holds the open stream.
    worker->file = stream;
    gui->start_worker(worker);
    gui->console->print(Gui::tr("Writing data to RAM from file:") + QLatin1String("\n")
                        + gui->file_name);
    gui->console->print(Gui::tr("Save size: ") + QString::number(length) + QLatin1String("B"));
}
