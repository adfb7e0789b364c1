// The flash cartridge slots: "Write FLASH" and "Erase FLASH".
#include "gui.h"

#include "abstract_port.h"
#include "console.h"
#include "erase_flash_thread.h"
#include "flash_cart.h"
#include "write_flash_thread.h"

namespace {

// Identifies the cartridge over a link of its own.
const FlashCartEntry *probe_flash_cart(Gui *gui)
{
    AbstractPort *link = gui->create_port();
    flash_probe(link, false); // opens and closes the link itself
    delete link;
    return find_flash_cart(flash_id);
}

bool footer_is_blank()
{
    for (unsigned char b : flash_footer)
        if (b != 0xFF)
            return false;
    return true;
}

} // namespace

void Gui::write_flash()
{
    const FlashCartEntry *cart = probe_flash_cart(this);
    if (!cart) {
        console->print(tr("Can not fount a support flash cart!"));
        return;
    }
    // An erased chip reads 0xFF everywhere.
    if (!footer_is_blank()) {
        console->print(tr("Flash cartridge is not empty,Please erase first!"));
        return;
    }

    if (ask_open_file(tr("Open ROM ..."), tr("DOr ROM files (*.ws *.wsc)")).isEmpty())
        return;
    if (!open_worker_port(write_flash_thread))
        return;

    file_name = add_extension(file_name, QStringLiteral(".ws"));
    write_flash_thread->file = open_file(file_name, "rb");
    write_flash_thread->capacity = cart->capacity;
    write_flash_thread->use_alt_write = cart->use_alt_write ? 1 : 0;

    start_worker(write_flash_thread);
    console->print(tr("Write flash from file:") + QStringLiteral("\n") + file_name);
}

void Gui::erase_flash()
{
    // Any listed cartridge will do; the footer is not looked at.
    if (!probe_flash_cart(this)) {
        console->print(tr("Can not fount a flash cart!"));
        return;
    }
    if (!open_worker_port(erase_flash_thread))
        return;

    start_worker(erase_flash_thread);
    console->print(tr("Erasing flash cartridge, please wait......"));
}
