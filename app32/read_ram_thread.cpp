// Placeholder until this file is written.
#include "read_ram_thread.h"
unsigned char ReadRamThread::buffer[65536];
int ReadRamThread::transfer() { return 0; }
