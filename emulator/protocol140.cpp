// The 3.x reader's command set: 140-byte packets with raw replies.
#include "device_state.h"

#include <algorithm>

namespace emu {

namespace {

// Bitwise reflected CRC-32: polynomial 0xEDB88320, initial value and final inversion all ones, one
// bit per step.
uint32_t crc32_iso(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

} // namespace

// The block-write key, derived from the serial number as the host does.
void DeviceState::derive_key()
{
    uint8_t *k = write_key;
    std::memset(k, 0, 8);
    copy_bytes(k, config.serial.data(), std::min<size_t>(8, config.serial.size()));
    // Each half of the zero-padded serial prefix is replaced by the CRC-32 of its own four bytes,
    // stored low byte first; a serial shorter than 8 bytes is hashed with zeros in its tail.
    for (int half = 0; half < 2; ++half) {
        uint32_t crc = crc32_iso(k + 4 * half, 4);
        for (int i = 0; i < 4; ++i)
            k[4 * half + i] = uint8_t(crc >> (8 * i));
    }
}

void DeviceState::run140(const uint8_t *p, int64_t t)
{
    const uint8_t cmd = p[1];
    // Addresses and lengths are 24-bit little-endian; count6 uses only the low length byte, capped
    // at 128 payload bytes after the 10-byte header.
    const uint32_t addr = p[2] | (p[3] << 8) | (p[4] << 16);
    const uint32_t length = p[6] | (p[7] << 8) | (p[8] << 16);
    const size_t count6 = std::min<size_t>(p[6], 128);

    switch (cmd) {
    case 0x04: {
        std::vector<uint8_t> o(kPacket140, 0);
        o[0] = 0x55;
        o[1] = 0x04;
        o[10] = uint8_t(config.firmware >> 8);
        o[11] = uint8_t(config.firmware);
        stamp_crc(o.data(), kPacket140);
        reply(t, std::move(o));
        break;
    }
    case 0x80:
        reply_byte(t, 0xAA);
        break;
    // The reply is exactly length bytes of raw bus data, with no header or CRC.
    case 0x81:
    case 0x82: {
        std::vector<uint8_t> o(length);
        read_bus(addr, o.data(), length);
        reply(t, std::move(o));
        break;
    }
    case 0x83:
        for (size_t i = 0; i < count6; ++i)
            write_bus(addr + uint32_t(i), p[10 + i]);
        reply_byte(t, 0xAA);
        break;
    case 0x84:
        if (addr >= 0xC0000 && addr <= 0xC0003)
            regs[addr - 0xC0000] = p[10];
        reply_byte(t, 0xAA);
        break;
    case 0x87:
        if (chip)
            erase_chip();
        // The busy time applies even with no chip; the ack is timed at the end of the erase, and
        // busy_until holds back later replies until then.
        busy_until = t + int64_t(config.erase_ms) * 1000;
        reply_byte(busy_until, 0xAA);
        break;
    case 0x88:
    case 0x8A:
        // Programs only when the command matches the chip's write command and flash_write_lands()
        // agrees. The byte picked by the low 3 bits of byte 0 is XORed with the matching key byte,
        // and each image byte is ANDed with the data, so a write can only clear bits.
        if (chip && chip->write_command == cmd && flash_write_lands()) {
            uint8_t block[128];
            std::memcpy(block, p + 10, 128);
            int i = block[0] & 7;
            block[1 + i] ^= write_key[i];
            uint32_t x;
            for (size_t j = 0; j < count6; ++j) {
                if (rom_offset_of((addr + uint32_t(j)) & 0xFFFFF, &x))
                    image[chip_offset(x)] &= block[j];
            }
            flash_dirty = true;
        }
        reply_byte(t, 0xAA);
        break;
    default:
        break; // unknown commands go unanswered
    }
}

} // namespace emu
