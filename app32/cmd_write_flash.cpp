/*
 * Wraps write_flash_block with command 0x88; the caller's block is scrambled in place.
 */
#include "cmd_write_flash.h"

#include "commands.h"

int cmd_write_flash(AbstractPort *port, uint32_t address, unsigned char *block, int count)
{
    return write_flash_block(port, CMD_WRITE_FLASH, address, block, count);
}
