#include "program_hooks.h"

// The 1.19 link keeps nothing between opens.
void reset_link_state()
{
}
