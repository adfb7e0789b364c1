#pragma once

#include "commands.h"
#include "flash_writer.h"

// Writes a ROM image of up to 8 MiB into a blank 64 Mbit Hollisk cartridge,
// every block with CMD_WRITE_FLASH_ALT.
class WriteFlashThread : public FlashWriter
{
    Q_OBJECT
protected:
    int transfer() override { return write_image(0x800000, cmd_write_flash_alt); }
};
