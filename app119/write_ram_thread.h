#pragma once

#include "transfer72.h"

// Writes the file into the cartridge's SRAM from save bank 0 upward, one
// 64-byte piece per packet, each acknowledged by the device.
class WriteRamThread : public Transfer72
{
    Q_OBJECT
protected:
    int transfer() override;

private:
    // Sends the piece at offset of the current bank; false unless the
    // device acknowledged it.
    bool write_piece(int offset, const unsigned char *data);

    static unsigned char buffer[0x10000];
};
