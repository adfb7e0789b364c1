// Placeholder until this file is written.
#include "commands.h"
uint16_t crc16(const unsigned char *, int) { return 0; }
int get_device_info(AbstractPort *, DeviceInfo *) { return -8; }
void cmd_begin(AbstractPort *) {}
int cmd_read_rom(AbstractPort *, uint32_t, unsigned char *, int) { return 0; }
int cmd_read_bytes(AbstractPort *, uint32_t, unsigned char *, int) { return 0; }
int cmd_write_bytes(AbstractPort *, uint32_t, const unsigned char *, int) { return 0; }
void cmd_set_register(AbstractPort *, uint32_t, unsigned char) {}
void cmd_erase_flash(AbstractPort *) {}
int cmd_write_flash_alt(AbstractPort *, uint32_t, unsigned char *, int) { return 0; }
int read_one(AbstractPort *) { return 0; }
