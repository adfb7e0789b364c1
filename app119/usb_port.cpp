#include "usb_port.h"

#include "link_io.h"
#include "packet72.h"

namespace {

const ULONG BAUD_RATE = 500000;
const ULONG READ_TIMEOUT_MS = 3000;

} // namespace

USBPortWin::USBPortWin()
    : handle(nullptr), flag(0)
{
}

bool USBPortWin::open()
{
    return setup_link(&handle, BAUD_RATE, READ_TIMEOUT_MS);
}

bool USBPortWin::close()
{
    return close_link(&handle);
}

int USBPortWin::wait_ack()
{
    return wait_status(handle);
}

bool USBPortWin::write_byte(unsigned char b)
{
    return write_one_byte(handle, b);
}

int USBPortWin::receive_packet72(unsigned char *packet)
{
    return receive(handle, packet, Packet72::SIZE);
}

int USBPortWin::write_packet72(Packet72 *packet)
{
    return write_bytes(handle, packet->bytes, Packet72::SIZE);
}

bool USBPortWin::get_flag()
{
    return flag != 0;
}
