// Placeholder until this file is written.
#include "read_flash_thread.h"
unsigned char ReadFlashThread::buffer[65536];
int ReadFlashThread::transfer() { return 0; }
