// The device link over FTDI device 0, for the 72-byte protocol.
#pragma once

#include "abstract_port.h"
#include "ftd2xx.h"

class USBPortWin : public AbstractPort
{
    Q_OBJECT
public:
    USBPortWin();

    // Sets the link up; no close before and none after a failure, so that a
    // handle FT_Open gave stays set until close().
    bool open() override;
    bool close() override;
    // 0xAA, 0x0F, 0xF0 for any other byte, -1 when none came.
    int wait_ack() override;
    bool write_byte(unsigned char b) override;
    // 0x55 for a whole 72-byte packet, a status byte value, or -1.
    int receive_packet72(unsigned char *packet) override;
    // The 72 bytes as they stand; the count written.
    int write_packet72(Packet72 *packet) override;
    bool get_flag() override;

    bool is_open() const { return handle != nullptr; }

signals:
    void error(int err);

private:
    FT_HANDLE handle;
    unsigned char flag;
};
