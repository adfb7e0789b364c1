// The 72-byte command and reply packets.
#pragma once

#include <cstdint>

class AbstractPort;

struct Packet72 {
    enum { SIZE = 72, DATA = 6, DATA_SIZE = 64, CRC = 70 };
    unsigned char bytes[SIZE];
};

enum : unsigned char {
    CMD72_FLASH_START = 0x00,
    CMD72_FLASH_DATA = 0x01,
    CMD72_FLASH_LAST = 0x02,
    CMD72_ERASE = 0x03,
    CMD72_IDENTIFY = 0x04,
    CMD72_READ_ROM = 0x06,
    CMD72_SESSION = 0x09,
    CMD72_SET_REGISTER = 0x0A,
    CMD72_READ_SAVE = 0x0B,
    CMD72_WRITE_SAVE = 0x0C
};

// CRC-16/XMODEM of bytes 0 to 69.
uint16_t packet72_crc16(const Packet72 *packet);

// Stores packet72_crc16 in bytes 70 (high) and 71 (low).
void packet72_seal(Packet72 *packet);

// 72 zero bytes but byte 0 0x55, byte 1 command and byte 2 0x01.
Packet72 packet72_command(unsigned char command);

// A data packet, CRC included: command (CMD72_FLASH_DATA or
// CMD72_FLASH_LAST), byte 2 0, byte 3 index, bytes 4 and 5 the block number
// high byte first, bytes 6 to 69 the 64 bytes at data.
void packet72_build_data(Packet72 *packet, const unsigned char *data, unsigned char command,
                         unsigned char index, unsigned short block);

// Seals the packet and writes it; true when all 72 bytes went out.
bool packet72_send(AbstractPort *port, Packet72 *packet);

// true when a whole reply packet came into reply.
bool packet72_receive(AbstractPort *port, Packet72 *reply);

// CMD72_FLASH_START: value in bytes 2 to 5 least significant first,
// block_count - 1 in bytes 6 (high) and 7 (low); true when all 72 bytes
// went out.
bool packet72_send_flash_start(AbstractPort *port, uint32_t value, int block_count);
