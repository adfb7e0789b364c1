#include "gui.h"

#include "handover.h"
#include "read_flash_thread.h"
#include "read_ram_thread.h"
#include "write_ram_thread.h"

// The sizes and the save type are left to the workers: 0 means "detect".

void Gui::read_flash()
{
    // ".wsc" contains ".ws", so one test covers both.
    start_dump(this, read_flash_thread, read_flash_thread, tr("Write FLASH to..."),
               tr("WS/WSC Rom Dumps (*.ws *.wsc)"), QStringLiteral(".ws"),
               tr("Reading data from FLASH to file:"));
}

void Gui::read_ram()
{
    start_dump(this, read_ram_thread, read_ram_thread, tr("Write RAM to..."),
               tr("WS/WSC Save (*.sav)"), QStringLiteral(".sav"),
               tr("Reading data from RAM to file:"));
}

void Gui::write_ram()
{
    start_save_write(this, write_ram_thread, write_ram_thread, tr("Read RAM from..."),
                     tr("WS/WSC Save (*.sav)"), SaveFileRule::AtLeast);
}
