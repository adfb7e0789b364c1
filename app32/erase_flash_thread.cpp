// Placeholder until this file is written.
#include "erase_flash_thread.h"
const int erase_wait_limit = 0;
void EraseFlashThread::run() {}
