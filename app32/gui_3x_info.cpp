/*
 * Builds the cartridge report in three sections: device information, the program's optional flash
 * section, and the cartridge fields decoded from the ROM footer. Each section that needs the
 * device uses a link from create_port; without a flash section the device link is reopened for the
 * footer. A failed device query ends the report through print_error before anything is logged. The
 * decoded footer finally sets the settings panel's save size, ROM size and RAM type.
 */
#include "gui_3x.h"

#include "abstract_port.h"
#include "cart_info.h"
#include "commands.h"
#include "console.h"
#include "gui.h"
#include "result_codes.h"
#include "settings.h"

void report_cart(Gui *gui, FlashSection flash_section)
{
    // Device section.
    AbstractPort *link = gui->create_port();
    DeviceInfo info;
    const int result = get_device_info(link, &info);
    // A failed open may leave a handle behind: close in every case.
    link->close();
    // On failure the link is freed here, since the report stops.
    if (result != RESULT_SUCCESS) {
        delete link;
        gui->print_error(result);
        return;
    }
    Console *console = gui->console;
    console->print(Gui::tr("--Device information--"));
    console->print(firmware_line(info.firmware_digits));

    // Without a flash section the device link, already closed, is reopened below for the footer.
    if (flash_section) {
        // The probe starts on a link of its own.
        delete link;
        link = gui->create_port();
        flash_section(gui, link);
    }

    // Cartridge section, from a footer read with the chip in reading mode.
    unsigned char footer[16] = {};
    link->open();
    cmd_begin(link);
    cmd_read_rom(link, FOOTER_ADDRESS, footer, sizeof footer);
    link->close();
    delete link;

    CartInfo cart_info;
    // Decoding starts at byte 6 of the 16-byte footer, so only its last 10 bytes are read.
    decode_cart_footer(footer + 6, &cart_info);

    console->print(Gui::tr("--Cartridge information--"));
    console->print(Gui::tr("Developer : ") + cart_info.developer);
    console->print(Gui::tr("MinimumSystem : ") + cart_info.system);
    console->print(Gui::tr("ROM SIZE : ") + QString::number(cart_info.rom_size));
    // save_type 1 is EEP, 2 is SRAM, any other value is shown as none.
    if (cart_info.save_type == 1)
        console->print(Gui::tr("RAM TYPE : EEP."));
    else if (cart_info.save_type == 2)
        console->print(Gui::tr("RAM TYPE : SRAM."));
    else
        console->print(Gui::tr("RAM TYPE : NONE."));
    console->print(Gui::tr("RAM SIZE : ") + QString::number(cart_info.save_size));
    console->print(QString::fromLatin1(RULE));

    // These values feed the checks of Read ROM and the save slots, e.g. a ROM size of 0 refuses
    // Read ROM.
    Settings *settings = gui->settings;
    settings->setSaveSize(cart_info.save_size);
    settings->setRomSize(cart_info.rom_size);
    settings->setRamType(cart_info.save_type);
}
