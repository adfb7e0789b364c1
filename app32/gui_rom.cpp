#include "gui.h"

#include "console.h"
#include "read_flash_thread.h"
#include "settings.h"

void Gui::read_flash()
{
    if (settings->rom_size == 0) {
        console->print(tr("Please set ROM SIZE."));
        return;
    }
    if (ask_save_file(tr("Save ROM to..."), tr("WSC Rom Dumps (*.wsc);;WS Rom Dumps (*.ws)"))
            .isEmpty())
        return;
    if (!open_worker_port(read_flash_thread))
        return;

    // ".wsc" contains ".ws", so one test covers both.
    file_name = add_extension(file_name, QStringLiteral(".ws"));
    read_flash_thread->file = open_file(file_name, "wb");
    read_flash_thread->take_settings(settings);
    start_worker(read_flash_thread);
    console->print(tr("Reading data from ROM to file:") + QLatin1String("\n") + file_name);
}
