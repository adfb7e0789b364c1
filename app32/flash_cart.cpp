#include "flash_cart.h"

#include <cstring>

#include <QtGlobal>

#include "abstract_port.h"
#include "commands.h"

const FlashCartEntry flash_cart_ids[4] = {
    {0x0C0C0404, QT_TRANSLATE_NOOP("Gui", "Found WonderWitch (4Mbit)!"), 0x80000, false},
    {0xFDFD2020, QT_TRANSLATE_NOOP("Gui", "Found Hollisk (64Mbit)!"), 0x800000, true},
    {0x56562020, QT_TRANSLATE_NOOP("Gui", "Found Hollisk V3 (32Mbit)!"), 0x400000, false},
    {0xA8A8C2C2, QT_TRANSLATE_NOOP("Gui", "Found Hollisk V3 Demo (32Mbit)!"), 0x400000, false},
};

unsigned char flash_id[8];
unsigned char flash_footer[16];

static void write_one(AbstractPort *link, uint32_t address, unsigned char value)
{
    cmd_write_bytes(link, address, &value, 1);
}

void flash_probe(AbstractPort *link, bool leading_reset)
{
    std::memset(flash_id, 0, sizeof flash_id);
    std::memset(flash_footer, 0, sizeof flash_footer);

    // On a link that did not open the commands deliver nothing and the
    // buffers keep their zeros.
    link->open();
    cmd_begin(link);
    cmd_set_register(link, REG_ROM_BANK, 0);
    if (leading_reset)
        write_one(link, ROM_WINDOW, 0xF0);
    // Unlock cycles and the identification command.
    write_one(link, ROM_WINDOW + 0xAAA, 0xAA);
    write_one(link, ROM_WINDOW + 0x554, 0x55);
    write_one(link, ROM_WINDOW + 0xAAA, 0x90);
    cmd_read_bytes(link, ROM_WINDOW, flash_id, sizeof flash_id);
    // Back to reading.
    write_one(link, ROM_WINDOW, 0xF0);
    cmd_read_rom(link, FOOTER_ADDRESS, flash_footer, sizeof flash_footer);
    link->close();
}

uint32_t flash_id_key(const unsigned char id[8])
{
    return uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16
        | uint32_t(id[3]) << 24;
}

const FlashCartEntry *find_flash_cart(const unsigned char id[8])
{
    const uint32_t key = flash_id_key(id);
    for (const FlashCartEntry &entry : flash_cart_ids) {
        if (entry.id_key == key)
            return &entry;
    }
    return nullptr;
}
