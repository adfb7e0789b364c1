// Placeholder until this file is written.
#include <ctime>
#include "d2xx_backend.h"
static FT_STATUS fail_open(int, FT_HANDLE *h) { *h = nullptr; return FT_DEVICE_NOT_FOUND; }
static FT_STATUS bad(FT_HANDLE) { return FT_INVALID_HANDLE; }
static FT_STATUS bad_rw(FT_HANDLE, void *, DWORD, DWORD *n) { *n = 0; return FT_INVALID_HANDLE; }
static FT_STATUS bad_w(FT_HANDLE, const void *, DWORD, DWORD *n) { *n = 0; return FT_INVALID_HANDLE; }
static FT_STATUS bad_u(FT_HANDLE, ULONG) { return FT_INVALID_HANDLE; }
static FT_STATUS bad_dc(FT_HANDLE, UCHAR, UCHAR, UCHAR) { return FT_INVALID_HANDLE; }
static FT_STATUS bad_to(FT_HANDLE, ULONG, ULONG) { return FT_INVALID_HANDLE; }
static FT_STATUS bad_lat(FT_HANDLE, UCHAR) { return FT_INVALID_HANDLE; }
static FT_STATUS bad_q(FT_HANDLE, DWORD *) { return FT_INVALID_HANDLE; }
static FT_STATUS bad_s(FT_HANDLE, DWORD *, DWORD *, DWORD *) { return FT_INVALID_HANDLE; }
static FT_STATUS none(DWORD *n) { *n = 0; return FT_OK; }
static FT_STATUS none_l(FT_DEVICE_LIST_INFO_NODE *, DWORD *n) { *n = 0; return FT_OK; }
static long secs() { return (long)time(nullptr); }
static void nap(DWORD ms) { struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L}; nanosleep(&t, nullptr); }
static const D2xxBackend b = {"ftdi", fail_open, bad, bad_rw, bad_w, bad_u, bad_dc, bad_to, bad_lat, bad_q, bad_s, bad_u, none, none_l, secs, nap};
const D2xxBackend *d2xx_ftdi_backend() { return &b; }
