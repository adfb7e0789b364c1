/*
 * The Read RAM and Write RAM slots: both refuse unless the settings allow a save, then hand over
 * to the shared dump and save-write routines.
 */
#include "gui.h"

#include "console.h"
#include "handover.h"
#include "read_ram_thread.h"
#include "settings.h"
#include "write_ram_thread.h"

// The checks of both save slots; false (with the line logged) refuses.
static bool save_settings_ok(Gui *gui)
{
    const Settings *settings = gui->settings;
    // Both values must be set; ram_type 1, EEP in the report's coding, is refused, so only other
    // nonzero types pass.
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
    // The same worker goes in twice, as the data worker and as the receiver of the settings.
    start_dump(this, read_ram_thread, read_ram_thread, tr("Write to file..."),
               tr("DOr Save (*.sav)"), QStringLiteral(".sav"),
               tr("Reading data from RAM to file:"));
}

void Gui::write_ram()
{
    if (!save_settings_ok(this))
        return;
    // Exact: the file's length must equal the save size set in the panel.
    start_save_write(this, write_ram_thread, write_ram_thread, tr("Read Save from..."),
                     tr("DOr save files (*.sav)"), SaveFileRule::Exact);
}
