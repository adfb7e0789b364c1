// The device link over FTDI device 0.
#include "usb_port.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "commands.h"

unsigned char write_key[8];

namespace {

const ULONG BAUD_RATE = 1000000;
const UCHAR LATENCY_MS = 2;
const ULONG READ_TIMEOUT_MS = 2000;
const ULONG WRITE_TIMEOUT_MS = 0;
// Whole seconds on the link's clock before a wait gives up.
const long WAIT_SECONDS = 3;

uint32_t crc32_table[256];
std::once_flag crc32_table_once;

int status_value(unsigned char b)
{
    if (b == 0xAA || b == 0x0F)
        return b;
    return 0xF0;
}

// Waits for one byte, polling the receive queue, until the seconds clock has
// advanced by WAIT_SECONDS. Pauses a millisecond whenever nothing is waiting.
bool wait_first_byte(FT_HANDLE handle, unsigned char *dest)
{
    const long t0 = FTX_Seconds();
    DWORD queue = 0;
    DWORD got = 0;
    FT_GetQueueStatus(handle, &queue);
    for (;;) {
        bool tried = false;
        if (queue > 0) {
            got = 0;
            FT_Read(handle, dest, 1, &got);
            if (got > 0)
                return true;
            tried = true;
        }
        FT_GetQueueStatus(handle, &queue);
        if (FTX_Seconds() >= t0 + WAIT_SECONDS)
            return false;
        if (queue == 0 || tried)
            FTX_Sleep(1);
    }
}

// A status byte or a packet of length bytes starting with 0x55. The window
// restarts whenever bytes arrive.
int receive(FT_HANDLE handle, unsigned char *packet, DWORD length)
{
    if (!wait_first_byte(handle, packet))
        return -1;
    if (packet[0] != 0x55)
        return status_value(packet[0]);

    DWORD remaining = length - 1;
    long t = FTX_Seconds();
    DWORD queue = 0;
    FT_GetQueueStatus(handle, &queue);
    for (;;) {
        bool idle = true;
        if (queue > 0) {
            DWORD want = std::min(queue, remaining);
            DWORD got = 0;
            FT_Read(handle, packet + (length - remaining), want, &got);
            got = std::min(got, want);
            if (got > 0) {
                remaining -= got;
                t = FTX_Seconds();
                idle = false;
            }
        }
        FT_GetQueueStatus(handle, &queue);
        if (remaining == 0 || FTX_Seconds() >= t + WAIT_SECONDS)
            break;
        if (queue == 0 || idle)
            FTX_Sleep(1);
    }
    return remaining == 0 ? 0x55 : -1;
}

// Fills write_key from the serial number of the first listed device, then
// folds each half through crc32.
void derive_write_key()
{
    DWORD count = 1;
    FT_CreateDeviceInfoList(&count);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(std::max<DWORD>(count, 1));
    std::memset(nodes.data(), 0, nodes.size() * sizeof(FT_DEVICE_LIST_INFO_NODE));
    DWORD listed = DWORD(nodes.size());
    if (FT_GetDeviceInfoList(nodes.data(), &listed) == FT_OK && listed >= 1)
        std::memcpy(write_key, nodes[0].SerialNumber, 8);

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
    std::call_once(crc32_table_once, build_crc32_table);
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i)
        c = (c >> 8) ^ crc32_table[(c ^ data[i]) & 0xFF];
    return ~c;
}

USBPortWin::USBPortWin()
    : handle(nullptr), flag(0)
{
}

bool USBPortWin::open()
{
    close();
    FT_HANDLE h = nullptr;
    if (FT_Open(0, &h) != FT_OK)
        return false;
    handle = h;
    if (FT_SetBaudRate(handle, BAUD_RATE) != FT_OK)
        return false;
    if (FT_SetLatencyTimer(handle, LATENCY_MS) != FT_OK)
        return false;
    if (FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return false;
    if (FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return false;
    if (FT_SetTimeouts(handle, READ_TIMEOUT_MS, WRITE_TIMEOUT_MS) != FT_OK)
        return false;

    DWORD rx = 0, tx = 0, event = 0;
    FT_GetStatus(handle, &rx, &tx, &event);
    if (rx != 0 || tx != 0)
        FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);

    if (write_key[0] == 0)
        derive_write_key();
    return true;
}

bool USBPortWin::close()
{
    if (handle) {
        FT_Close(handle);
        handle = nullptr;
    }
    return true;
}

int USBPortWin::wait_ack()
{
    unsigned char b = 0;
    if (!wait_first_byte(handle, &b))
        return -1;
    return status_value(b);
}

bool USBPortWin::write_byte(unsigned char b)
{
    DWORD written = 0;
    if (FT_Write(handle, &b, 1, &written) != FT_OK)
        return false;
    return written != 0;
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
    return int(std::min<DWORD>(got, DWORD(n)));
}

int USBPortWin::send_packet(Packet140 *packet)
{
    unsigned char *bytes = packet->bytes;
    bytes[0] = 0x55;
    uint16_t crc = crc16(bytes, Packet140::SIZE);
    bytes[Packet140::CRC] = (unsigned char)(crc >> 8);
    bytes[Packet140::CRC + 1] = (unsigned char)(crc & 0xFF);
    DWORD written = 0;
    if (FT_Write(handle, bytes, Packet140::SIZE, &written) != FT_OK)
        return 0;
    return int(std::min<DWORD>(written, Packet140::SIZE));
}

bool USBPortWin::get_flag()
{
    return flag != 0;
}
