/*
 * Builds, seals, sends and receives 72-byte packets. Byte 0 is 0x55, byte 1 is the command, and
 * bytes 70 and 71 hold a CRC over the bytes before them. packet72_send reseals before writing, so
 * callers may change bytes after building without sealing again.
 */
#include "packet72.h"

#include <cstring>

#include "abstract_port.h"
#include "crc16.h"

uint16_t packet72_crc16(const Packet72 *packet)
{
    // crc16 leaves out the last two bytes it is given: the CRC itself.
    return crc16(packet->bytes, Packet72::SIZE);
}

void packet72_seal(Packet72 *packet)
{
    const uint16_t crc = packet72_crc16(packet);
    // High byte first: a CRC of 0x1234 stores 0x12 in byte 70 and 0x34 in byte 71.
    packet->bytes[Packet72::CRC] = (unsigned char)(crc >> 8);
    packet->bytes[Packet72::CRC + 1] = (unsigned char)(crc & 0xFF);
}

Packet72 packet72_command(unsigned char command)
{
    Packet72 p;
    std::memset(p.bytes, 0, sizeof p.bytes);
    p.bytes[0] = 0x55;
    p.bytes[1] = command;
    p.bytes[2] = 0x01;
    return p;
}

void packet72_build_data(Packet72 *packet, const unsigned char *data, unsigned char command,
                         unsigned char index, unsigned short block)
{
    std::memset(packet->bytes, 0, sizeof packet->bytes);
    packet->bytes[0] = 0x55;
    packet->bytes[1] = command;
    packet->bytes[3] = index;
    packet->bytes[4] = (unsigned char)(block >> 8);
    packet->bytes[5] = (unsigned char)(block & 0xFF);
    std::memcpy(packet->bytes + Packet72::DATA, data, Packet72::DATA_SIZE);
    packet72_seal(packet);
}

bool packet72_send(AbstractPort *port, Packet72 *packet)
{
    packet72_seal(packet);
    // write_packet72 returns the count written, and anything short of 72 counts as a failed send.
    return port->write_packet72(packet) >= Packet72::SIZE;
}

bool packet72_receive(AbstractPort *port, Packet72 *reply)
{
    // Status bytes and -1 are both reported as false.
    return port->receive_packet72(reply->bytes) == 0x55;
}

bool packet72_send_flash_start(AbstractPort *port, uint32_t value, int block_count)
{
    Packet72 p;
    std::memset(p.bytes, 0, sizeof p.bytes);
    p.bytes[0] = 0x55;
    p.bytes[1] = CMD72_FLASH_START;
    for (int i = 0; i < 4; ++i)
        p.bytes[2 + i] = (unsigned char)(value >> (8 * i));
    const int last = block_count - 1;
    p.bytes[6] = (unsigned char)((last >> 8) & 0xFF);
    p.bytes[7] = (unsigned char)(last & 0xFF);
    return packet72_send(port, &p);
}
