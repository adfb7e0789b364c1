#pragma once

#include "worker_thread.h"

// Reads the cartridge ROM bank by bank into the file.
class ReadFlashThread : public DataWorker, public SettingsCopy
{
    Q_OBJECT
protected:
    int transfer() override;

private:
    static unsigned char buffer[65536];
};
