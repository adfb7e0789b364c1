// The rewritable flash cartridges that quillow32 knows.
#pragma once

#include <cstdint>

#include "flash_probe.h"

struct FlashCartEntry {
    uint32_t id_key;        // flash_id bytes 0..3, least significant first
    const char *found_text; // translated in the context "Gui"
    int capacity;           // flash size in bytes
    bool use_alt_write;     // CMD_WRITE_FLASH_ALT instead of CMD_WRITE_FLASH
};

extern const FlashCartEntry flash_cart_ids[4];

uint32_t flash_id_key(const unsigned char id[8]);
// The row whose id_key matches, or nullptr.
const FlashCartEntry *find_flash_cart(const unsigned char id[8]);
