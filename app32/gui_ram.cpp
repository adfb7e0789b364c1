#include "gui.h"

#include "abstract_port.h"
#include "console.h"
#include "read_ram_thread.h"
#include "result_codes.h"
#include "settings.h"
#include "worker_thread.h"
#include "write_ram_thread.h"

// The checks of both save slots; false (with the line logged) refuses.
static bool save_settings_ok(Gui *gui)
{
    const Settings *settings = gui->settings;
    if (settings->ram_type == 0 || settings->save_size == 0) {
        gui->console->print(Gui::tr("Please set RAM TYPE and RAM SIZE."));
        return false;
    }
    if (settings->ram_type == 1) {
        gui->console->print(Gui::tr("EEP not support."));
        return false;
    }
    return true;
}

void Gui::read_ram()
{
    if (!save_settings_ok(this))
        return;
    if (ask_save_file(tr("Write to file..."), tr("DOr Save (*.sav)")).isEmpty())
        return;
    if (!open_worker_port(read_ram_thread))
        return;

    file_name = add_extension(file_name, QStringLiteral(".sav"));
    read_ram_thread->file = open_file(file_name, "wb");
    read_ram_thread->take_settings(settings);
    start_worker(read_ram_thread);
    console->print(tr("Reading data from RAM to file:") + QLatin1String("\n") + file_name);
}

void Gui::write_ram()
{
    if (!save_settings_ok(this))
        return;
    if (ask_open_file(tr("Read Save from..."), tr("DOr save files (*.sav)")).isEmpty())
        return;
    if (!open_worker_port(write_ram_thread))
        return;

    FILE *stream = open_file(file_name, "rb");
    write_ram_thread->take_settings(settings);
    // The file is measured here, so a stream that did not open is refused
    // here too; print_error gives the report and the idle window.
    if (!stream) {
        print_error(RESULT_FILE_OPEN);
        write_ram_thread->port->close();
        return;
    }
    const int size = file_size(stream);
    if (size != write_ram_thread->save_size) {
        print_error(RESULT_BAD_FILE_SIZE);
        write_ram_thread->port->close();
        fclose(stream);
        return;
    }
    write_ram_thread->file = stream;
    start_worker(write_ram_thread);
    console->print(tr("Writing data to RAM from file:") + QLatin1String("\n") + file_name);
    console->print(tr("Save size: ") + QString::number(size) + QLatin1String("B"));
}
