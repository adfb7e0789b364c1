/*
 * Computes the packet checksum from a 256-entry table built at compile time. Each input byte
 * indexes the table with the top byte of the running CRC.
 */
#include "crc16.h"

namespace {

// The table of CRC-16/XMODEM (polynomial 0x1021, not reflected).
struct Crc16Table {
    uint16_t entry[256];
    // Each entry is its index shifted into the high byte, then run through eight MSB-first
    // division steps by 0x1021.
    constexpr Crc16Table() : entry()
    {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            entry[i] = c;
        }
    }
};

constexpr Crc16Table crc16_table;

} // namespace

uint16_t crc16(const unsigned char *buf, int n)
{
    uint16_t crc = 0;
    // The last two bytes are skipped because they hold the checksum: for n = 140, bytes 0..137 are
    // summed. When n is 2 or less, the result is 0.
    for (int i = 0; i < n - 2; ++i)
        crc = uint16_t((crc << 8) ^ crc16_table.entry[((crc >> 8) ^ buf[i]) & 0xFF]);
    return crc;
}
