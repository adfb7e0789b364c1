// Placeholder until this file is written.
#include "flash_cart.h"
const FlashCartEntry flash_cart_ids[4] = {};
unsigned char flash_id[8];
unsigned char flash_footer[16];
void flash_probe(AbstractPort *, bool) {}
uint32_t flash_id_key(const unsigned char *) { return 0; }
const FlashCartEntry *find_flash_cart(const unsigned char *) { return nullptr; }
