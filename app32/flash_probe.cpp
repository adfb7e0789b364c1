#include "flash_probe.h"

#include <cstring>

#include "abstract_port.h"
#include "commands.h"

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

bool flash_footer_blank()
{
    for (unsigned char b : flash_footer)
        if (b != 0xFF)
            return false;
    return true;
}
