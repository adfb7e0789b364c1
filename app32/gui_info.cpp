#include "gui.h"

#include "abstract_port.h"
#include "cart_info.h"
#include "commands.h"
#include "console.h"
#include "flash_cart.h"
#include "result_codes.h"
#include "settings.h"

void Gui::show_info()
{
    // Device section.
    AbstractPort *device_link = create_port();
    DeviceInfo info;
    const int result = get_device_info(device_link, &info);
    // A failed open may leave a handle behind: close in every case.
    device_link->close();
    delete device_link;
    if (result != RESULT_SUCCESS) {
        print_error(result);
        return;
    }
    console->print(tr("--Device information--"));
    console->print(firmware_line(info.firmware_digits));

    // Flash section.
    AbstractPort *link = create_port();
    flash_probe(link, true);
    console->print(tr("\n--Flash information--"));
    const FlashCartEntry *cart = find_flash_cart(flash_id);
    console->print(cart ? tr(cart->found_text) : tr("Can not fount a flash cart!"));
    console->print(QString());

    // Cartridge section, from a footer read after the chip is back to reading.
    unsigned char footer[16] = {};
    link->open();
    cmd_begin(link);
    cmd_read_rom(link, FOOTER_ADDRESS, footer, sizeof footer);
    link->close();
    delete link;

    CartInfo cart_info;
    decode_cart_footer(footer + 6, &cart_info);

    console->print(tr("--Cartridge information--"));
    console->print(tr("Developer : ") + cart_info.developer);
    console->print(tr("MinimumSystem : ") + cart_info.system);
    console->print(tr("ROM SIZE : ") + QString::number(cart_info.rom_size));
    if (cart_info.save_type == 1)
        console->print(tr("RAM TYPE : EEP."));
    else if (cart_info.save_type == 2)
        console->print(tr("RAM TYPE : SRAM."));
    else
        console->print(tr("RAM TYPE : NONE."));
    console->print(tr("RAM SIZE : ") + QString::number(cart_info.save_size));
    console->print(QString::fromLatin1(RULE));

    settings->setSaveSize(cart_info.save_size);
    settings->setRomSize(cart_info.rom_size);
    settings->setRamType(cart_info.save_type);
}
