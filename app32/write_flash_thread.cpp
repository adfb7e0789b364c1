// Placeholder until this file is written.
#include "write_flash_thread.h"
int WriteFlashThread::transfer() { return 0; }
