// The 140-byte command protocol of the 3.x reader.
#include "commands.h"

#include <algorithm>
#include <cstring>

#include "abstract_port.h"
#include "usb_port.h"

namespace {

// Little-endian in three bytes: 0x123456 gives 56 34 12, and any bits above 24 are dropped.
void put24(unsigned char *dest, uint32_t value)
{
    dest[0] = (unsigned char)(value & 0xFF);
    dest[1] = (unsigned char)((value >> 8) & 0xFF);
    dest[2] = (unsigned char)((value >> 16) & 0xFF);
}

// Every byte starts at zero. The command goes in byte 1, the address in bytes 2..4 and the length
// in bytes 6..8, so bytes 0, 5 and 9 stay zero.
Packet140 make_packet(unsigned char command, uint32_t address, uint32_t length)
{
    Packet140 p;
    std::memset(p.bytes, 0, sizeof p.bytes);
    p.bytes[1] = command;
    put24(p.bytes + 2, address);
    put24(p.bytes + 6, length);
    return p;
}

// Sends the packet, then reads one byte and drops it.
void send_and_drop_reply(AbstractPort *port, Packet140 *p)
{
    port->send_packet(p);
    read_one(port);
}

} // namespace

// The count overwrites byte 6, the low length byte, which make_packet left zero because it was
// given a length of 0.
int send_write_packet(AbstractPort *port, unsigned char command, uint32_t address,
                      const unsigned char *data, int count)
{
    // Clamped to 0..128 so that the memcpy stays inside the payload: a count of 200 sends 128
    // bytes, and -5 sends none.
    count = std::max(0, std::min(count, int(Packet140::PAYLOAD_SIZE)));
    Packet140 p = make_packet(command, address, 0);
    p.bytes[6] = (unsigned char)count;
    if (count > 0)
        std::memcpy(p.bytes + Packet140::PAYLOAD, data, count);
    port->send_packet(&p);
    // A reply counts only when read_one gets exactly one byte; the byte's value is ignored.
    for (int i = 0; i < WRITE_REPLY_TRIES; ++i) {
        if (read_one(port) == 1)
            return 1;
    }
    return 0;
}

// At most one byte is changed. i = block[0] & 7 is in 0..7; for block[0] = 0x0D, i is 5, so byte 6
// is XORed with write_key[5], but only when count exceeds 6.
int write_flash_block(AbstractPort *port, unsigned char command, uint32_t address,
                      unsigned char *block, int count)
{
    if (count > 0) {
        int i = block[0] & 7;
        // Only a byte inside the caller's block is touched.
        if (1 + i < count)
            block[1 + i] ^= write_key[i];
    }
    return send_write_packet(port, command, address, block, count);
}

// Opens and closes the port itself. It returns -8 when the open fails, -5 on a short send, 0 on a
// short reply and 1 on success, closing the port on every path after the open.
int get_device_info(AbstractPort *port, DeviceInfo *info)
{
    if (!port->open())
        return -8;
    Packet140 p = make_packet(CMD_DEVICE_INFO, 0, 0);
    if (port->send_packet(&p) < Packet140::SIZE) {
        port->close();
        return -5;
    }
    if (port->read(p.bytes, Packet140::SIZE) != Packet140::SIZE) {
        port->close();
        return 0;
    }
    // Reply bytes 10 and 11 give four nibbles, high nibble first: 0x12 0x34 yields the digits 1,
    // 2, 3, 4.
    info->firmware_digits[0] = p.bytes[10] >> 4;
    info->firmware_digits[1] = p.bytes[10] & 0x0F;
    info->firmware_digits[2] = p.bytes[11] >> 4;
    info->firmware_digits[3] = p.bytes[11] & 0x0F;
    port->close();
    return 1;
}

void cmd_begin(AbstractPort *port)
{
    Packet140 p = make_packet(CMD_BEGIN, 0, 0);
    send_and_drop_reply(port, &p);
}

int cmd_read_rom(AbstractPort *port, uint32_t address, unsigned char *dest, int length)
{
    // A negative length is sent as 0, and the result is whatever port->read returns.
    Packet140 p = make_packet(CMD_READ_ROM, address, uint32_t(std::max(length, 0)));
    port->send_packet(&p);
    return port->read(dest, length);
}

int cmd_read_bytes(AbstractPort *port, uint32_t address, unsigned char *dest, int length)
{
    Packet140 p = make_packet(CMD_READ_BYTES, address, uint32_t(std::max(length, 0)));
    port->send_packet(&p);
    return port->read(dest, length);
}

int cmd_write_bytes(AbstractPort *port, uint32_t address, const unsigned char *data, int count)
{
    return send_write_packet(port, CMD_WRITE_BYTES, address, data, count);
}

void cmd_set_register(AbstractPort *port, uint32_t reg_address, unsigned char value)
{
    Packet140 p = make_packet(CMD_SET_REGISTER, reg_address, 0);
    p.bytes[Packet140::PAYLOAD] = value;
    send_and_drop_reply(port, &p);
}

// No reply is read here; the caller has to wait for the device's byte that ends the erase.
void cmd_erase_flash(AbstractPort *port)
{
    Packet140 p = make_packet(CMD_ERASE_FLASH, 0, 0);
    port->send_packet(&p);
}

int cmd_write_flash_alt(AbstractPort *port, uint32_t address, unsigned char *block, int count)
{
    return write_flash_block(port, CMD_WRITE_FLASH_ALT, address, block, count);
}

// Returns the count from port->read, 1 when a byte came; the byte itself is thrown away.
int read_one(AbstractPort *port)
{
    unsigned char scratch = 0;
    return port->read(&scratch, 1);
}
