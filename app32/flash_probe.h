// The flash chip's identification and the footer, read before every flash
// operation (and in the 3.2 cartridge report).
#pragma once

class AbstractPort;

// Filled by flash_probe (GUI thread only).
extern unsigned char flash_id[8];
extern unsigned char flash_footer[16];

// Opens the fresh link, reads the chip's identification and the footer,
// closes the link.
void flash_probe(AbstractPort *link, bool leading_reset);

// All 16 footer bytes read 0xFF, as on an erased chip.
bool flash_footer_blank();
