#include "program_hooks.h"

// The 1.19 link keeps nothing between opens.
void reset_link_state()
{
}

// "AUTO DETECT" reads the sizes from the cartridge footer.
void choose_dump_sizes(Settings *, int, int)
{
}
