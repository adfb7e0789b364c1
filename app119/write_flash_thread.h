#pragma once

#include "worker_thread.h"

// Sends an image in 16 KiB blocks, each as 256 data packets of 64 bytes
// that the device acknowledges one by one.
class WriteFlashThread : public WorkerThread
{
    Q_OBJECT
public:
    enum { BLOCK_SIZE = 16384, PACKETS_PER_BLOCK = 256, TRIES = 10 };

    // The image, open for reading; closed by run().
    FILE *file = nullptr;
    // Bytes 1 and 2 of the start command's value (byte 0 is 0x02).
    unsigned char start_bytes[2] = {};
    // Number of blocks to send, 1 or more.
    int block_count = 1;

protected:
    void run() override;

private:
    // The start handshake; 1 once acknowledged, else the run's result.
    int start();
    // Sends every block; the run's result.
    int send_blocks(FILE *stream);

    unsigned char block[BLOCK_SIZE];
};
