// What the device links of all programs do alike over D2XX: setting the
// link up, closing it, single bytes and fixed-length packets.
#pragma once

#include "ftd2xx.h"

// 0xAA and 0x0F as they are; any other byte reads as 0xF0.
int status_value(unsigned char b);

// Waits for one byte, polling the receive queue, until the seconds clock has
// advanced by three seconds; true when the byte came.
bool wait_first_byte(FT_HANDLE handle, unsigned char *dest);

// A status byte (its status_value), or a packet of length bytes starting
// with 0x55 (0x55); -1 when the first byte or the rest of the packet does
// not come. The window restarts whenever bytes arrive.
int receive(FT_HANDLE handle, unsigned char *packet, DWORD length);

// FT_Open of device 0 into *handle, then baud rate, latency timer 2 ms,
// 8N1 (set twice) and the read time-out; false at the first call that
// fails, leaving a handle that FT_Open gave in *handle.
bool setup_link(FT_HANDLE *handle, ULONG baud_rate, ULONG read_timeout_ms);

// FT_Close when a handle is set, then clears it; always true.
bool close_link(FT_HANDLE *handle);

// One status byte (its status_value), or -1 when none came.
int wait_status(FT_HANDLE handle);

// One byte out; true when FT_Write took it.
bool write_one_byte(FT_HANDLE handle, unsigned char b);

// n bytes out in one FT_Write; the count it wrote (at most n), 0 when the
// call fails.
int write_bytes(FT_HANDLE handle, const unsigned char *bytes, DWORD n);
