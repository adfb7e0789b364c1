// The flash writer run of the 3.x programs: the image into the top banks in
// 128-byte blocks, then read back through the ROM window and compared.
#pragma once

#include <cstdint>

#include <QString>

#include "worker_thread.h"

// Sends one 128-byte block (scrambled in place) and awaits its reply.
using FlashBlockWrite = int (*)(AbstractPort *port, uint32_t address, unsigned char *block,
                                int count);

class FlashWriter : public DataWorker
{
    Q_OBJECT
signals:
    // A console line about the run, before its result (the first difference
    // found by the read-back).
    void note(const QString &text);

protected:
    // The whole run: images larger than limit are refused, every block that
    // is not blank goes out with send. Success only when the chip reads back
    // as the image.
    int write_image(int limit, FlashBlockWrite send);

private:
    int verify(int first_bank, int size);
};
