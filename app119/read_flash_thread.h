#pragma once

#include "worker_thread.h"

// Reads the cartridge ROM into the file, its size detected when unset.
class ReadFlashThread : public DataWorker, public SettingsCopy
{
    Q_OBJECT
protected:
    int transfer() override;
};
