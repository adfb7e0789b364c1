// Dispatch of the FT_* calls to the selected backend.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "d2xx_backend.h"
#include "emulator.h"

namespace {

// The backend chosen through d2xx_set_backend; while it is null, every call falls back to the
// default that backend() picks once per process.
std::atomic<const D2xxBackend *> selected{nullptr};
std::once_flag default_once;
// Written only inside the call_once below, so any thread that returns from call_once sees the
// finished value.
const D2xxBackend *default_backend = nullptr;

// An explicit selection always wins. Otherwise the first call reads QUILLOW_EMULATOR: a non-empty
// value goes to emu::backend_from_env, and an unset or empty one selects libftdi1. Because of
// call_once, changing the variable after the first call has no effect.
const D2xxBackend *backend()
{
    // The acquire load pairs with the release store in d2xx_set_backend, so the table a caller
    // installed is fully visible here.
    const D2xxBackend *b = selected.load(std::memory_order_acquire);
    if (b)
        return b;
    std::call_once(default_once, [] {
        const char *settings = std::getenv("QUILLOW_EMULATOR");
        if (settings && *settings)
            default_backend = emu::backend_from_env(settings);
        else
            default_backend = d2xx_ftdi_backend();
    });
    return default_backend;
}

} // namespace

void d2xx_set_backend(const D2xxBackend *b)
{
    // Storing nullptr brings back the default; if the default was already chosen, the environment
    // is not read again.
    selected.store(b, std::memory_order_release);
}

const D2xxBackend *d2xx_current_backend()
{
    return backend();
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle)
{
    // The public entry points reject null output pointers that the backends need, so backends
    // never have to check for them.
    if (!pHandle)
        return FT_INVALID_PARAMETER;
    return backend()->open(deviceNumber, pHandle);
}

FT_STATUS FT_Close(FT_HANDLE h)
{
    return backend()->close(h);
}

FT_STATUS FT_Read(FT_HANDLE h, LPVOID buffer, DWORD n, LPDWORD got)
{
    // A null count pointer is swapped for a local, so backends can always write through the
    // pointer they receive.
    DWORD dummy = 0;
    return backend()->read(h, buffer, n, got ? got : &dummy);
}

FT_STATUS FT_Write(FT_HANDLE h, LPVOID buffer, DWORD n, LPDWORD written)
{
    DWORD dummy = 0;
    return backend()->write(h, buffer, n, written ? written : &dummy);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG baud)
{
    return backend()->set_baud_rate(h, baud);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity)
{
    return backend()->set_data_characteristics(h, bits, stop, parity);
}

FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms)
{
    return backend()->set_timeouts(h, read_ms, write_ms);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, UCHAR ms)
{
    return backend()->set_latency_timer(h, ms);
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD *rx)
{
    DWORD dummy = 0;
    return backend()->get_queue_status(h, rx ? rx : &dummy);
}

FT_STATUS FT_GetStatus(FT_HANDLE h, DWORD *rx, DWORD *tx, DWORD *event)
{
    DWORD d1 = 0, d2 = 0, d3 = 0;
    return backend()->get_status(h, rx ? rx : &d1, tx ? tx : &d2, event ? event : &d3);
}

FT_STATUS FT_Purge(FT_HANDLE h, ULONG mask)
{
    return backend()->purge(h, mask);
}

FT_STATUS FT_CreateDeviceInfoList(LPDWORD count)
{
    if (!count)
        return FT_INVALID_PARAMETER;
    return backend()->create_device_info_list(count);
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *nodes, LPDWORD count)
{
    if (!nodes || !count)
        return FT_INVALID_PARAMETER;
    return backend()->get_device_info_list(nodes, count);
}

long FTX_Seconds()
{
    return backend()->seconds();
}

void FTX_Sleep(DWORD ms)
{
    backend()->sleep(ms);
}
