// What the device links of all programs do alike over FTDI device 0, on
// top of each program's own AbstractPort.
#pragma once

#include "ftd2xx.h"
#include "link_io.h"

template <class Port>
class FtdiPort : public Port
{
public:
    bool close() override { return close_link(&handle); }
    // 0xAA, 0x0F, 0xF0 for any other byte, -1 when none came.
    int wait_ack() override { return wait_status(handle); }
    bool write_byte(unsigned char b) override { return write_one_byte(handle, b); }
    bool get_flag() override { return flag != 0; }

    bool is_open() const { return handle != nullptr; }

protected:
    FT_HANDLE handle = nullptr;
    unsigned char flag = 0;
};
