#include "gui.h"

// Placeholders until the transfer slots are built.
void Gui::read_flash()
{
}

void Gui::read_ram()
{
}

void Gui::write_ram()
{
}
