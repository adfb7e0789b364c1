#pragma once

#include "worker_thread.h"

// Writes the file into the cartridge's SRAM in 128-byte blocks.
class WriteRamThread : public DataWorker, public SettingsCopy
{
    Q_OBJECT
protected:
    int transfer() override;
};
