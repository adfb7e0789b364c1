// Developer ids of the cartridge footer and their names.
#pragma once

struct DeveloperEntry {
    unsigned char id;
    char name[50];
};

extern const DeveloperEntry developer_table[37];
