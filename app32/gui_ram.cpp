// Placeholder until this file is written.
#include "gui.h"
void Gui::read_ram() {}
void Gui::write_ram() {}
