/*
 * Decodes footer bytes 0, 1, 4 and 5 (counted from footer6) into a CartInfo. Developer, ROM size
 * and save type each come from a first-match table lookup, and a code with no row leaves the field
 * at its default.
 */
#include "cart_info.h"

#include <QByteArray>

namespace {

struct RomSizeCode {
    unsigned char code;
    int rom_size;
};

// The codes are not contiguous: rom_code 5 or 7 matches no row, so rom_size stays 0.
const RomSizeCode rom_size_codes[] = {
    {2, 0x80000},
    {3, 0x100000},
    {4, 0x200000},
    {6, 0x400000},
    {8, 0x800000},
    {9, 0x1000000},
};

struct SaveCode {
    unsigned char code;
    int save_type;
    int save_size;
};

// Rows with save_type 2 are SRAM sizes and rows with 1 are EEPROM sizes, per CartInfo's coding.
const SaveCode save_codes[] = {
    {0x01, 2, 0x2000},
    {0x02, 2, 0x8000},
    {0x03, 2, 0x20000},
    {0x04, 2, 0x40000},
    {0x05, 2, 0x80000},
    {0x10, 1, 128},
    {0x20, 1, 2048},
    {0x50, 1, 1024},
};

// The length is bounded by the 50-byte array, so a name that fills it without a terminator is
// still read safely.
QString name_of(const DeveloperEntry &entry)
{
    return QString::fromLatin1(entry.name, int(qstrnlen(entry.name, sizeof entry.name)));
}

} // namespace

int decode_cart_footer(const unsigned char *footer6, CartInfo *info)
{
    const unsigned char developer_id = footer6[0];
    const unsigned char minimum_system = footer6[1];
    const unsigned char rom_code = footer6[4];
    const unsigned char save_code = footer6[5];

    info->developer = QStringLiteral("unknow");
    for (const DeveloperEntry &entry : developer_table) {
        if (entry.id == developer_id) {
            info->developer = name_of(entry);
            break;
        }
    }

    // Any nonzero minimum_system byte, not only 1, counts as the Color system.
    info->system = minimum_system == 0 ? QStringLiteral("WonderSwan")
                                       : QStringLiteral("WonderSwan Color");

    info->rom_size = 0;
    for (const RomSizeCode &row : rom_size_codes) {
        if (row.code == rom_code) {
            info->rom_size = row.rom_size;
            break;
        }
    }

    info->save_type = 0;
    info->save_size = 0;
    for (const SaveCode &row : save_codes) {
        if (row.code == save_code) {
            info->save_type = row.save_type;
            info->save_size = row.save_size;
            break;
        }
    }
    // No code is rejected: unknown values leave defaults in place, so the result is always 1.
    return 1;
}
