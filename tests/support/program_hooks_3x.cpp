#include "program_hooks.h"

#include <cstring>

#include "usb_port.h"

void reset_link_state()
{
    std::memset(write_key, 0, sizeof write_key);
}
