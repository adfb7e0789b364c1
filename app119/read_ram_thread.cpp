#include "read_ram_thread.h"

#include "result_codes.h"

// Placeholder until the transfer is built.
int ReadRamThread::transfer()
{
    return RESULT_FAILURE;
}
