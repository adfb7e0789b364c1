#include "write_ram_thread.h"

#include "result_codes.h"

// Placeholder until the transfer is built.
int WriteRamThread::transfer()
{
    return RESULT_FAILURE;
}
