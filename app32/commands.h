// The 140-byte command protocol of the 3.x reader.
#pragma once

#include <cstdint>

#include "crc16.h"

class AbstractPort;

struct Packet140 {
    enum { SIZE = 140, PAYLOAD = 10, PAYLOAD_SIZE = 128, CRC = 138 };
    unsigned char bytes[SIZE];
};

enum : unsigned char {
    CMD_DEVICE_INFO = 0x04,
    CMD_BEGIN = 0x80,
    CMD_READ_ROM = 0x81,
    CMD_READ_BYTES = 0x82,
    CMD_WRITE_BYTES = 0x83,
    CMD_SET_REGISTER = 0x84,
    CMD_ERASE_FLASH = 0x87,
    CMD_WRITE_FLASH_ALT = 0x8A
};

// Bus addresses and registers.
enum : uint32_t {
    SAVE_WINDOW = 0x10000,
    ROM_WINDOW = 0x20000,
    FLASH_WINDOW = 0x30000,
    FOOTER_ADDRESS = 0xFFFF0,
    REG_SAVE_BANK = 0xC0001,
    REG_ROM_BANK = 0xC0002,
    REG_FLASH_BANK = 0xC0003
};

// Empty one-byte reads (each up to the link's read time-out) before a write
// command gives up on its reply.
const int WRITE_REPLY_TRIES = 3;


struct DeviceInfo {
    unsigned char firmware_digits[4];
};

int get_device_info(AbstractPort *port, DeviceInfo *info);
void cmd_begin(AbstractPort *port);
int cmd_read_rom(AbstractPort *port, uint32_t address, unsigned char *dest, int length);
int cmd_read_bytes(AbstractPort *port, uint32_t address, unsigned char *dest, int length);
int cmd_write_bytes(AbstractPort *port, uint32_t address, const unsigned char *data, int count);
void cmd_set_register(AbstractPort *port, uint32_t reg_address, unsigned char value);
void cmd_erase_flash(AbstractPort *port);
int cmd_write_flash_alt(AbstractPort *port, uint32_t address, unsigned char *block, int count);
int read_one(AbstractPort *port);

// Shared by the write commands: sends command with count (at most 128) bytes
// of data and awaits the one-byte reply; 1 when it came, 0 when the wait gave up.
int send_write_packet(AbstractPort *port, unsigned char command, uint32_t address,
                      const unsigned char *data, int count);
// Shared by the flash block writes (0x88 in quillow32, 0x8A): scrambles the block in
// place with write_key, then sends it as send_write_packet does.
int write_flash_block(AbstractPort *port, unsigned char command, uint32_t address,
                      unsigned char *block, int count);
