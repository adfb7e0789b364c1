#include "gui.h"

#include "gui_3x.h"

// No flash section: the chip gets no flash command.
void Gui::show_info()
{
    report_cart(this, nullptr);
}
