// The flash cartridge slots: any cartridge of flash_cart_ids, with its
// capacity and write command.
#include "gui.h"

#include <QtGlobal>

#include "flash_cart.h"
#include "gui_3x.h"
#include "write_flash_thread.h"

void Gui::write_flash()
{
    probe_flash_cart(this);
    const FlashCartEntry *cart = find_flash_cart(flash_id);
    write_flash_cart(this, cart ? nullptr : QT_TRANSLATE_NOOP("Gui", "Can not fount a support flash cart!"),
                     [this, cart]() {
                         write_flash_thread->capacity = cart->capacity;
                         write_flash_thread->use_alt_write = cart->use_alt_write ? 1 : 0;
                     });
}

void Gui::erase_flash()
{
    // Any listed cartridge will do; the footer is not looked at.
    probe_flash_cart(this);
    erase_flash_cart(this, find_flash_cart(flash_id) ? nullptr
                                                      : QT_TRANSLATE_NOOP("Gui", "Can not fount a flash cart!"));
}
