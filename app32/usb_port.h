// The device link over FTDI device 0.
#pragma once

#include <cstdint>

#include "abstract_port.h"
#include "ftd2xx.h"

class USBPortWin : public AbstractPort
{
    Q_OBJECT
public:
    USBPortWin();

    bool open() override;
    bool close() override;
    int wait_ack() override;
    bool write_byte(unsigned char b) override;
    int receive_packet(unsigned char *packet) override;
    int read(unsigned char *buffer, int n) override;
    int send_packet(Packet140 *packet) override;
    bool get_flag() override;

    bool is_open() const { return handle != nullptr; }

signals:
    void error(int err);

private:
    FT_HANDLE handle;
    unsigned char flag;
};

// Key for the flash block writes, derived from the device's serial number
// at the first successful open.
extern unsigned char write_key[8];

uint32_t crc32(int n, const unsigned char *data);
void build_crc32_table();
