#pragma once

#include "worker_thread.h"

// Sends the erase command and waits up to a minute for the device's
// acknowledgement.
class EraseThread : public WorkerThread
{
    Q_OBJECT
public:
    // Bytes 2, 3 and 4 of the erase command.
    unsigned char erase_bytes[3] = {};

    // Seconds on the link's clock before the wait gives up.
    enum { WAIT_SECONDS = 60 };

protected:
    void run() override;
};
