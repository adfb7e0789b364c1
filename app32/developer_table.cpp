// Placeholder until this file is written.
#include "cart_info.h"
const DeveloperEntry developer_table[37] = {};
