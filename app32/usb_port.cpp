// The device link over FTDI device 0.
#include "usb_port.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "commands.h"
#include "link_io.h"

unsigned char write_key[8];

namespace {

const ULONG BAUD_RATE = 1000000;
const ULONG READ_TIMEOUT_MS = 2000;

// Filled once, on the first crc32 call.
uint32_t crc32_table[256];
std::once_flag crc32_table_once;

// Fills write_key from the serial number of the first listed device, then
// folds each half through crc32.
void derive_write_key()
{
    // The list holds at least one zeroed node, so data() and nodes[0] stay valid when no device is
    // counted.
    DWORD count = 1;
    FT_CreateDeviceInfoList(&count);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(std::max<DWORD>(count, 1));
    std::memset(nodes.data(), 0, nodes.size() * sizeof(FT_DEVICE_LIST_INFO_NODE));
    DWORD listed = DWORD(nodes.size());
    if (FT_GetDeviceInfoList(nodes.data(), &listed) == FT_OK && listed >= 1)
        std::memcpy(write_key, nodes[0].SerialNumber, 8);

    // Runs even when the listing fails; each 4-byte half becomes its CRC-32, low byte first, so a
    // CRC of 0x11223344 gives 44 33 22 11.
    for (int half = 0; half < 2; ++half) {
        unsigned char *part = write_key + 4 * half;
        uint32_t c = crc32(4, part);
        for (int i = 0; i < 4; ++i)
            part[i] = (unsigned char)(c >> (8 * i));
    }
}

} // namespace

void build_crc32_table()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        crc32_table[i] = c;
    }
}

uint32_t crc32(int n, const unsigned char *data)
{
    // call_once builds the table before the first lookup, even with concurrent callers.
    std::call_once(crc32_table_once, build_crc32_table);
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i)
        c = (c >> 8) ^ crc32_table[(c ^ data[i]) & 0xFF];
    return ~c;
}

bool USBPortWin::open()
{
    close();
    if (!setup_link(&handle, BAUD_RATE, READ_TIMEOUT_MS))
        return false;

    DWORD rx = 0, tx = 0, event = 0;
    FT_GetStatus(handle, &rx, &tx, &event);
    // Queued bytes from an earlier exchange are dropped so they are not read as the next reply.
    if (rx != 0 || tx != 0)
        FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);

    if (write_key[0] == 0)
        derive_write_key();
    return true;
}

int USBPortWin::receive_packet(unsigned char *packet)
{
    return receive(handle, packet, Packet140::SIZE);
}

int USBPortWin::read(unsigned char *buffer, int n)
{
    if (n <= 0)
        return 0;
    DWORD got = 0;
    FT_Read(handle, buffer, DWORD(n), &got);
    // got starts at 0, so a read that reports nothing returns 0; the result never exceeds n.
    return int(std::min<DWORD>(got, DWORD(n)));
}

int USBPortWin::send_packet(Packet140 *packet)
{
    unsigned char *bytes = packet->bytes;
    // The start byte is set before the CRC is taken, so the CRC covers it; the CRC is stored high
    // byte first.
    bytes[0] = 0x55;
    uint16_t crc = crc16(bytes, Packet140::SIZE);
    bytes[Packet140::CRC] = (unsigned char)(crc >> 8);
    bytes[Packet140::CRC + 1] = (unsigned char)(crc & 0xFF);
    return write_bytes(handle, bytes, Packet140::SIZE);
}
