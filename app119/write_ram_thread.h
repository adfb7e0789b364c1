#pragma once

#include "transfer72.h"

// Writes the file into the cartridge's SRAM from save bank 0 upward, one
// 64-byte piece per packet, each answered by the device before the next.
class WriteRamThread : public Transfer72
{
    Q_OBJECT
protected:
    int transfer() override;

private:
    // Sends the piece at offset of the current bank; false when the device
    // surely did not take it.
    bool write_piece(int offset, const unsigned char *data);

    static unsigned char buffer[0x10000];
};
