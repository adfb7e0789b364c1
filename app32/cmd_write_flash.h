// Command 0x88: the flash block write that only quillow32 has.
#pragma once

#include <cstdint>

class AbstractPort;

enum : unsigned char { CMD_WRITE_FLASH = 0x88 };

int cmd_write_flash(AbstractPort *port, uint32_t address, unsigned char *block, int count);
