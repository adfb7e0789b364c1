// The cartridge footer: the 16 bytes at the end of the ROM space.
#pragma once

#include <QString>

#include "developer_table.h"

struct CartInfo {
    QString developer;
    QString system;
    int rom_size = 0;
    int save_size = 0;
    int save_type = 0; // 0 none, 1 EEPROM, 2 SRAM
};

// footer6 points at byte 6 of the footer. Fills every field; returns 1.
int decode_cart_footer(const unsigned char *footer6, CartInfo *info);
