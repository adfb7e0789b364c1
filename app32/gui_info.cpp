/*
 * "Cart Info" for this program: the report with a flash section that probes with a leading reset
 * and names the chip from flash_cart_ids.
 */
#include "gui.h"

#include "console.h"
#include "flash_cart.h"
#include "gui_3x.h"

namespace {

// The chip named by its row of flash_cart_ids.
void flash_section(Gui *gui, AbstractPort *fresh_link)
{
    // A leading reset here, unlike the probe before a write or erase.
    flash_probe(fresh_link, true);
    gui->console->print(Gui::tr("\n--Flash information--"));
    const FlashCartEntry *cart = find_flash_cart(flash_id);
    gui->console->print(cart ? Gui::tr(cart->found_text) : Gui::tr("Can not fount a flash cart!"));
    gui->console->print(QString());
}

} // namespace

void Gui::show_info()
{
    report_cart(this, flash_section);
}
