// Placeholder until this file is written.
#include "gui.h"
void Gui::write_flash() {}
void Gui::erase_flash() {}
