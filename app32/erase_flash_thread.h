#pragma once

#include "worker_thread.h"

// Longest wait, in milliseconds, for the device's answer to a chip erase.
extern const int erase_wait_limit;

// Erases the flash chip and waits for the device's answer.
class EraseFlashThread : public WorkerThread
{
    Q_OBJECT
protected:
    void run() override;
};
