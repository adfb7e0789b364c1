/*
 * Prepares the 3.x program for each emulated reader by clearing its link state, and fills the dump
 * panel's sizes with SRAM as the save type.
 */
#include "program_hooks.h"

#include <cstring>

#include "settings.h"
#include "usb_port.h"

void reset_link_state()
{
    std::memset(write_key, 0, sizeof write_key);
}

void choose_dump_sizes(Settings *settings, int rom_size, int save_size)
{
    settings->setRomSize(rom_size);
    settings->setSaveSize(save_size);
    settings->setRamType(2); // SRAM
}
