/*
 * Lists the known flash cartridges. Each one is matched only on the first four of its eight id
 * bytes, packed into a 32-bit key that is compared row by row.
 */
#include "flash_cart.h"

#include <QtGlobal>

const FlashCartEntry flash_cart_ids[4] = {
    {0x0C0C0404, QT_TRANSLATE_NOOP("Gui", "Found WonderWitch (4Mbit)!"), 0x80000, false},
    {0xFDFD2020, QT_TRANSLATE_NOOP("Gui", "Found Hollisk (64Mbit)!"), 0x800000, true},
    {0x56562020, QT_TRANSLATE_NOOP("Gui", "Found Hollisk V3 (32Mbit)!"), 0x400000, false},
    {0xA8A8C2C2, QT_TRANSLATE_NOOP("Gui", "Found Hollisk V3 Demo (32Mbit)!"), 0x400000, false},
};

// Little-endian packing: the bytes 0x11, 0x22, 0x33, 0x44 give 0x44332211. Bytes 4..7 play no
// part.
uint32_t flash_id_key(const unsigned char id[8])
{
    return uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16
        | uint32_t(id[3]) << 24;
}

const FlashCartEntry *find_flash_cart(const unsigned char id[8])
{
    const uint32_t key = flash_id_key(id);
    // The first matching row wins, and a pointer into the static table is returned, so it stays
    // valid for the program's lifetime.
    for (const FlashCartEntry &entry : flash_cart_ids) {
        if (entry.id_key == key)
            return &entry;
    }
    return nullptr;
}
