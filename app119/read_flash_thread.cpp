#include "read_flash_thread.h"

#include "result_codes.h"

// Placeholder until the transfer is built.
int ReadFlashThread::transfer()
{
    return RESULT_FAILURE;
}
