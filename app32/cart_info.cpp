// Placeholder until this file is written.
#include "cart_info.h"
int decode_cart_footer(const unsigned char *, CartInfo *) { return 1; }
