// Placeholder until this file is written.
#include "write_ram_thread.h"
int WriteRamThread::transfer() { return 0; }
