// What the helpers do differently for each program.
#pragma once

// Clears what the program's link keeps from one open to the next.
void reset_link_state();
