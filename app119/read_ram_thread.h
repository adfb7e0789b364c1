#pragma once

#include "transfer72.h"

// Reads the cartridge's SRAM save into the file, from save bank 0 upward.
class ReadRamThread : public Transfer72
{
    Q_OBJECT
protected:
    int transfer() override;
};
