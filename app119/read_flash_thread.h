#pragma once

#include "transfer72.h"

// Reads the cartridge ROM into the file, its size detected when none is set.
class ReadFlashThread : public Transfer72
{
    Q_OBJECT
protected:
    int transfer() override;
};
