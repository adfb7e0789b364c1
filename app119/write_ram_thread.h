#pragma once

#include "worker_thread.h"

// Writes the file into the cartridge's save memory.
class WriteRamThread : public DataWorker, public SettingsCopy
{
    Q_OBJECT
protected:
    int transfer() override;
};
