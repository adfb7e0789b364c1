// What the identify command tells of the device and the cartridge.
#pragma once

#include <cstdint>

#include <QString>

#include "logic.h"

struct CartDeviceInfo {
    // UTF-8, zero-terminated; a text too long for its field is cut at a
    // character boundary.
    char developer[80];
    char system[32];
    int32_t rom_size;
    int32_t save_size;
    unsigned char firmware_digits[4]; // each 0 to 15, in display order
};

// Offsets in the identify reply.
enum {
    IDENTIFY_FIRMWARE = 3,  // two bytes, a digit a nibble, high nibble first
    IDENTIFY_DEVELOPER = 11, // the footer's bytes 6 to 15 from here on
    IDENTIFY_SYSTEM = 12,
    IDENTIFY_ROM_CODE = 15,
    IDENTIFY_SAVE_CODE = 16
};

// The footer's code tables: sizes in bytes, 0 for a code outside them.
int rom_size_of_code(unsigned char code);
int save_size_of_code(unsigned char code);
// 1 SRAM, 2 EEPROM, 0 none.
int save_type_of_code(unsigned char code);

// Copies text as UTF-8 with its terminating zero into a field of size
// bytes, cut at a character boundary when it does not fit.
void copy_field_text(char *field, int size, const QString &text);

// A field's text as the report shows it.
QString field_text(const char *field, int size);
