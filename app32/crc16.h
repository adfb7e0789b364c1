// The checksum that closes the command packets.
#pragma once

#include <cstdint>

// CRC-16/XMODEM of bytes 0 to n - 3 of buf.
uint16_t crc16(const unsigned char *buf, int n);
