// The table of operations behind the FT_* calls. Each backend lives in a
// file of its own and fills one of these; d2xx.cpp dispatches to the
// selected one.
#pragma once

#include "ftd2xx.h"

struct D2xxBackend {
    const char *name;
    FT_STATUS (*open)(int index, FT_HANDLE *handle);
    FT_STATUS (*close)(FT_HANDLE handle);
    FT_STATUS (*read)(FT_HANDLE handle, void *buffer, DWORD n, DWORD *got);
    FT_STATUS (*write)(FT_HANDLE handle, const void *buffer, DWORD n, DWORD *written);
    FT_STATUS (*set_baud_rate)(FT_HANDLE handle, ULONG baud);
    FT_STATUS (*set_data_characteristics)(FT_HANDLE handle, UCHAR bits, UCHAR stop, UCHAR parity);
    FT_STATUS (*set_timeouts)(FT_HANDLE handle, ULONG read_ms, ULONG write_ms);
    FT_STATUS (*set_latency_timer)(FT_HANDLE handle, UCHAR ms);
    FT_STATUS (*get_queue_status)(FT_HANDLE handle, DWORD *rx);
    FT_STATUS (*get_status)(FT_HANDLE handle, DWORD *rx, DWORD *tx, DWORD *event);
    FT_STATUS (*purge)(FT_HANDLE handle, ULONG mask);
    FT_STATUS (*create_device_info_list)(DWORD *count);
    FT_STATUS (*get_device_info_list)(FT_DEVICE_LIST_INFO_NODE *nodes, DWORD *count);
    long (*seconds)();
    void (*sleep)(DWORD ms);
};

// The libftdi1 backend (real hardware).
const D2xxBackend *d2xx_ftdi_backend();

// The clock of the libftdi1 backend's waits (read time-out, FTX_Seconds,
// FTX_Sleep), in milliseconds; nullptr returns to the host's clocks.
struct D2xxClock {
    int64_t (*now_ms)();
    void (*sleep_ms)(DWORD ms);
};
void d2xx_ftdi_set_clock(const D2xxClock *clock);

// Selects the backend for all FT_* calls; nullptr returns to the default
// choice (the emulator when QUILLOW_EMULATOR is set, else libftdi1).
void d2xx_set_backend(const D2xxBackend *backend);
const D2xxBackend *d2xx_current_backend();
