#pragma once

#include "worker_thread.h"

// Reads the cartridge's SRAM save into the file.
class ReadRamThread : public DataWorker, public SettingsCopy
{
    Q_OBJECT
protected:
    int transfer() override;

private:
    static unsigned char buffer[65536];
};
