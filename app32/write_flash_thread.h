#pragma once

#include "flash_writer.h"

// Writes a ROM image into a blank flash cartridge of the identified kind.
class WriteFlashThread : public FlashWriter
{
    Q_OBJECT
public:
    int capacity = 0;               // flash size of the identified cartridge
    unsigned char use_alt_write = 0; // 1: CMD_WRITE_FLASH_ALT, 0: CMD_WRITE_FLASH

protected:
    int transfer() override;
};
