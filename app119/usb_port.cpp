/*
 * Implements the 72-byte packet calls over the FTDI link helpers, at 500000 baud with a 3-second
 * read timeout.
 */
#include "usb_port.h"

#include "link_io.h"
#include "packet72.h"

namespace {

const ULONG BAUD_RATE = 500000;
const ULONG READ_TIMEOUT_MS = 3000;

} // namespace

bool USBPortWin::open()
{
    return setup_link(&handle, BAUD_RATE, READ_TIMEOUT_MS);
}

int USBPortWin::receive_packet72(unsigned char *packet)
{
    return receive(handle, packet, Packet72::SIZE);
}

int USBPortWin::write_packet72(Packet72 *packet)
{
    return write_bytes(handle, packet->bytes, Packet72::SIZE);
}
