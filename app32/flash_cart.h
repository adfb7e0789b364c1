// Identification of the rewritable flash cartridges.
#pragma once

#include <cstdint>

class AbstractPort;

struct FlashCartEntry {
    uint32_t id_key;        // flash_id bytes 0..3, least significant first
    const char *found_text; // translated in the context "Gui"
    int capacity;           // flash size in bytes
    bool use_alt_write;     // CMD_WRITE_FLASH_ALT instead of CMD_WRITE_FLASH
};

extern const FlashCartEntry flash_cart_ids[4];

// Filled by flash_probe (GUI thread only).
extern unsigned char flash_id[8];
extern unsigned char flash_footer[16];

// Opens the fresh link, reads the chip's identification and the footer,
// closes the link.
void flash_probe(AbstractPort *link, bool leading_reset);

uint32_t flash_id_key(const unsigned char id[8]);
// The row whose id_key matches, or nullptr.
const FlashCartEntry *find_flash_cart(const unsigned char id[8]);
