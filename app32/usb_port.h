// The device link over FTDI device 0.
#pragma once

#include <cstdint>

#include "abstract_port.h"
#include "ftdi_port.h"

class USBPortWin : public FtdiPort<AbstractPort>
{
    Q_OBJECT
public:
    bool open() override;
    int receive_packet(unsigned char *packet) override;
    int read(unsigned char *buffer, int n) override;
    int send_packet(Packet140 *packet) override;

signals:
    void error(int err);
};

// Key for the flash block writes, derived from the device's serial number
// at the first successful open.
extern unsigned char write_key[8];

uint32_t crc32(int n, const unsigned char *data);
void build_crc32_table();
