// Placeholder until this file is written.
#include "commands.h"
int cmd_write_flash(AbstractPort *, uint32_t, unsigned char *, int) { return 0; }
