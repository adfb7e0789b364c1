/*
 * Decodes the identify reply into a CartDeviceInfo. Logic::read_cart_info opens the link, sends a
 * session command, then sends the identify command. It turns the reply's firmware nibbles,
 * developer id, system flag, and ROM and save codes into digits, texts and byte sizes through the
 * tables below. Texts go into fixed char fields through copy_field_text and come back out through
 * field_text.
 */
#include "cart_device_info.h"

#include <algorithm>
#include <cstring>

#include "abstract_port.h"
#include "developer_table.h"
#include "packet72.h"
#include "result_codes.h"

namespace {

// One footer code with its size in bytes and, in save rows, its save type; ROM rows carry type 0.
struct CodeSize {
    unsigned char code;
    int size;
    int type;
};

const CodeSize rom_codes[] = {
    {1, 0x40000, 0},  {2, 0x80000, 0},  {3, 0x100000, 0},
    {4, 0x200000, 0}, {5, 0x300000, 0}, {6, 0x400000, 0},
    {7, 0x600000, 0}, {8, 0x800000, 0}, {9, 0x1000000, 0},
};

const CodeSize save_codes[] = {
    {0x01, 0x2000, 1}, {0x02, 0x8000, 1}, {0x03, 0x20000, 1}, {0x04, 0x40000, 1},
    {0x10, 0x80, 2},   {0x20, 0x800, 2},  {0x50, 0x400, 2},
};

// Linear search in which the first row with the code wins; nullptr marks a code outside the table,
// and the callers turn that into 0.
template <int N>
const CodeSize *find_code(const CodeSize (&table)[N], unsigned char code)
{
    for (const CodeSize &row : table)
        if (row.code == code)
            return &row;
    return nullptr;
}

} // namespace

int rom_size_of_code(unsigned char code)
{
    const CodeSize *row = find_code(rom_codes, code);
    return row ? row->size : 0;
}

int save_size_of_code(unsigned char code)
{
    const CodeSize *row = find_code(save_codes, code);
    return row ? row->size : 0;
}

int save_type_of_code(unsigned char code)
{
    const CodeSize *row = find_code(save_codes, code);
    return row ? row->type : 0;
}

void copy_field_text(char *field, int size, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // This leaves room for the terminating zero: with size 32 and a 40-byte text, n starts at 31.
    int n = std::min(utf8.size(), size - 1);
    // Back off to the first byte of a character that would be cut.
    if (n < utf8.size())
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
            --n;
    // Zeroing the whole field supplies the terminator and clears any bytes left from an earlier
    // text.
    std::memset(field, 0, size);
    std::memcpy(field, utf8.constData(), n);
}

QString field_text(const char *field, int size)
{
    // strnlen stops at size, so a field without a zero still reads only its own bytes.
    return QString::fromUtf8(field, int(strnlen(field, size)));
}

int Logic::read_cart_info(AbstractPort *port, CartDeviceInfo *info)
{
    if (!port->open())
        return RESULT_DEVICE_OPEN;

    // The session reply is not checked; only the identify exchange decides the result.
    Packet72 packet = packet72_command(CMD72_SESSION);
    packet72_send(port, &packet);
    packet72_receive(port, &packet);

    packet = packet72_command(CMD72_IDENTIFY);
    if (!packet72_send(port, &packet)) {
        port->close();
        return RESULT_SEND;
    }
    if (!packet72_receive(port, &packet)) {
        port->close();
        return RESULT_FAILURE;
    }
    const unsigned char *reply = packet.bytes;

    CartDeviceInfo got;
    // Example: firmware bytes 0x12 0x34 give the digits 1, 2, 3, 4.
    got.firmware_digits[0] = reply[IDENTIFY_FIRMWARE] >> 4;
    got.firmware_digits[1] = reply[IDENTIFY_FIRMWARE] & 0x0F;
    got.firmware_digits[2] = reply[IDENTIFY_FIRMWARE + 1] >> 4;
    got.firmware_digits[3] = reply[IDENTIFY_FIRMWARE + 1] & 0x0F;

    copy_field_text(got.developer, sizeof got.developer, tr("Unknown developer"));
    for (const DeveloperEntry &row : developer_table) {
        if (row.id == reply[IDENTIFY_DEVELOPER]) {
            copy_field_text(got.developer, sizeof got.developer,
                            QString::fromLatin1(row.name, int(strnlen(row.name, sizeof row.name))));
            break;
        }
    }

    copy_field_text(got.system, sizeof got.system,
                    reply[IDENTIFY_SYSTEM] != 0 ? tr("WonderSwan Color") : tr("WonderSwan"));
    got.rom_size = rom_size_of_code(reply[IDENTIFY_ROM_CODE]);
    got.save_size = save_size_of_code(reply[IDENTIFY_SAVE_CODE]);

    // info is written only on success; on any failure the caller's record keeps its old contents.
    port->close();
    *info = got;
    return RESULT_SUCCESS;
}
