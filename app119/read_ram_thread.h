#pragma once

#include "worker_thread.h"

// Reads the cartridge's save memory into the file.
class ReadRamThread : public DataWorker, public SettingsCopy
{
    Q_OBJECT
protected:
    int transfer() override;
};
