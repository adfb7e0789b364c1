// The device link over FTDI device 0, for the 72-byte protocol.
#pragma once

#include "abstract_port.h"
#include "ftdi_port.h"

class USBPortWin : public FtdiPort<AbstractPort>
{
    Q_OBJECT
public:
    // Sets the link up; no close before and none after a failure, so that a
    // handle FT_Open gave stays set until close().
    bool open() override;
    // 0x55 for a whole 72-byte packet, a status byte value, or -1.
    int receive_packet72(unsigned char *packet) override;
    // The 72 bytes as they stand; the count written.
    int write_packet72(Packet72 *packet) override;

signals:
    void error(int err);
};
