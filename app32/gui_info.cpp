// Placeholder until this file is written.
#include "gui.h"
void Gui::show_info() {}
