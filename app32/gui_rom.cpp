/*
 * The Read ROM slot, refused while the ROM size is 0, whether set by hand or from the Cart Info
 * report.
 */
#include "gui.h"

#include "console.h"
#include "handover.h"
#include "read_flash_thread.h"
#include "settings.h"

void Gui::read_flash()
{
    if (settings->rom_size == 0) {
        console->print(tr("Please set ROM SIZE."));
        return;
    }
    // ".wsc" contains ".ws", so one test covers both.
    start_dump(this, read_flash_thread, read_flash_thread, tr("Save ROM to..."),
               tr("WSC Rom Dumps (*.wsc);;WS Rom Dumps (*.ws)"), QStringLiteral(".ws"),
               tr("Reading data from ROM to file:"));
}
