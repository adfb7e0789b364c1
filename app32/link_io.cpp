/*
 * Opens and configures D2XX device 0, releases it, and moves single bytes and fixed-length packets
 * over it. Reads poll FT_GetQueueStatus and ask only for what is queued. They sleep a millisecond
 * when nothing is queued or a read returned nothing, and give up once FTX_Seconds reaches
 * WAIT_SECONDS past the start or past the last progress. receive and wait_status both begin with
 * wait_first_byte, then pass the first byte through status_value unless it opens a packet.
 */
#include "link_io.h"

#include <algorithm>

namespace {

// Whole seconds on the link's clock before a wait gives up.
const long WAIT_SECONDS = 3;
const UCHAR LATENCY_MS = 2;
// A zero write time-out, passed to FT_SetTimeouts together with the caller's read time-out.
const ULONG WRITE_TIMEOUT_MS = 0;

} // namespace

int status_value(unsigned char b)
{
    // Only these two bytes keep their value; every other byte, 0x55 included, collapses to 0xF0.
    if (b == 0xAA || b == 0x0F)
        return b;
    return 0xF0;
}

// Pauses a millisecond whenever nothing is waiting.
bool wait_first_byte(FT_HANDLE handle, unsigned char *dest)
{
    // The deadline counts from the call and is never moved, so repeated empty reads still end
    // after WAIT_SECONDS.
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
        // Sleeping also after a queued read that returned nothing keeps a failing FT_Read from
        // spinning.
        if (queue == 0 || tried)
            FTX_Sleep(1);
    }
}

int receive(FT_HANDLE handle, unsigned char *packet, DWORD length)
{
    if (!wait_first_byte(handle, packet))
        return -1;
    if (packet[0] != 0x55)
        return status_value(packet[0]);

    // packet[0] already holds the first byte, so length must be at least 1 for this unsigned count
    // to make sense.
    DWORD remaining = length - 1;
    long t = FTX_Seconds();
    DWORD queue = 0;
    FT_GetQueueStatus(handle, &queue);
    for (;;) {
        bool idle = true;
        if (queue > 0) {
            // For example, with length 10 and 4 bytes queued, want is 4, the bytes land at
            // packet+1, and remaining drops to 5.
            DWORD want = std::min(queue, remaining);
            DWORD got = 0;
            FT_Read(handle, packet + (length - remaining), want, &got);
            got = std::min(got, want);
            if (got > 0) {
                remaining -= got;
                // Progress restarts the window, so a slow but steady packet is not cut off.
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
    // A partial packet gives -1, and the bytes that did arrive stay in packet.
    return remaining == 0 ? 0x55 : -1;
}

bool setup_link(FT_HANDLE *handle, ULONG baud_rate, ULONG read_timeout_ms)
{
    FT_HANDLE h = nullptr;
    if (FT_Open(0, &h) != FT_OK)
        return false;
    *handle = h;
    if (FT_SetBaudRate(h, baud_rate) != FT_OK)
        return false;
    if (FT_SetLatencyTimer(h, LATENCY_MS) != FT_OK)
        return false;
    if (FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return false;
    if (FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) != FT_OK)
        return false;
    return FT_SetTimeouts(h, read_timeout_ms, WRITE_TIMEOUT_MS) == FT_OK;
}

bool close_link(FT_HANDLE *handle)
{
    // A null handle is skipped, so closing twice or after a failed FT_Open does nothing.
    if (*handle) {
        FT_Close(*handle);
        *handle = nullptr;
    }
    return true;
}

int wait_status(FT_HANDLE handle)
{
    unsigned char b = 0;
    if (!wait_first_byte(handle, &b))
        return -1;
    return status_value(b);
}

bool write_one_byte(FT_HANDLE handle, unsigned char b)
{
    DWORD written = 0;
    if (FT_Write(handle, &b, 1, &written) != FT_OK)
        return false;
    // A call that returns FT_OK but moves nothing still counts as a failure.
    return written != 0;
}

int write_bytes(FT_HANDLE handle, const unsigned char *bytes, DWORD n)
{
    DWORD written = 0;
    if (FT_Write(handle, const_cast<unsigned char *>(bytes), n, &written) != FT_OK)
        return 0;
    return int(std::min(written, n));
}
