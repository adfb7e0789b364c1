// Our own D2XX-style link library: the calls the programs make on the
// reader's FTDI chip, with the semantics they rely on. Backends: libftdi1
// for real hardware, the emulated reader (QUILLOW_EMULATOR) for demos and
// tests. Every call returns FT_OK (0) on success and a non-zero status on
// failure.
#pragma once

#include <cstdint>

typedef void *FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef void *LPVOID;
typedef DWORD *LPDWORD;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE,
    FT_DEVICE_NOT_FOUND,
    FT_DEVICE_NOT_OPENED,
    FT_IO_ERROR,
    FT_INSUFFICIENT_RESOURCES,
    FT_INVALID_PARAMETER,
    FT_INVALID_BAUD_RATE,
    FT_OTHER_ERROR
};

enum : UCHAR {
    FT_BITS_8 = 8,
    FT_BITS_7 = 7,
    FT_STOP_BITS_1 = 0,
    FT_STOP_BITS_2 = 2,
    FT_PARITY_NONE = 0,
    FT_PARITY_ODD = 1,
    FT_PARITY_EVEN = 2
};

enum : ULONG {
    FT_PURGE_RX = 1,
    FT_PURGE_TX = 2
};

// One entry of the device list.
struct FT_DEVICE_LIST_INFO_NODE {
    ULONG Flags;
    ULONG Type;
    ULONG ID;            // vendor id << 16 | product id
    DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};

// Opens the device at index (0 is the first attached device).
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle);
FT_STATUS FT_Close(FT_HANDLE ftHandle);
// Returns when dwBytesToRead bytes have arrived or the read time-out has
// passed; *lpBytesReturned tells how many arrived.
FT_STATUS FT_Read(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToRead, LPDWORD lpBytesReturned);
FT_STATUS FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite, LPDWORD lpBytesWritten);
FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, ULONG BaudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR WordLength, UCHAR StopBits, UCHAR Parity);
FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG ReadTimeout, ULONG WriteTimeout);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE ftHandle, UCHAR ucLatency);
// Bytes received and waiting to be read.
FT_STATUS FT_GetQueueStatus(FT_HANDLE ftHandle, DWORD *dwRxBytes);
FT_STATUS FT_GetStatus(FT_HANDLE ftHandle, DWORD *dwRxBytes, DWORD *dwTxBytes, DWORD *dwEventDWord);
FT_STATUS FT_Purge(FT_HANDLE ftHandle, ULONG Mask);
// Counts the attached devices and builds the list that FT_GetDeviceInfoList returns.
FT_STATUS FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs);
// Fills up to *lpdwNumDevs nodes (the caller's room) and sets *lpdwNumDevs to
// the number of devices listed.
FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *pDest, LPDWORD lpdwNumDevs);

// Extensions of this library, not D2XX calls: the clock that the link's
// waits run on (the host's clock on hardware, the emulator's virtual clock
// on the emulated device).
// Whole seconds, as the C library's time() counts them.
long FTX_Seconds();
// Pauses the caller for ms milliseconds on the link's clock.
void FTX_Sleep(DWORD ms);
