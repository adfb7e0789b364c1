// What the helpers do differently for each program.
#pragma once

// Clears what the program's link keeps from one open to the next.
void reset_link_state();

class Settings;

// Sets the panel for a dump of the emulated cartridge: a ROM of rom_size
// bytes and an SRAM save of save_size bytes (quillow119 detects them).
void choose_dump_sizes(Settings *settings, int rom_size, int save_size);
