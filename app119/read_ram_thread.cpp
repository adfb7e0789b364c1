/*
 * Checks the save type and size, then reads the SRAM save starting at bank 0.
 */
#include "read_ram_thread.h"

#include "result_codes.h"

int ReadRamThread::transfer()
{
    const int checked = check_save();
    if (checked != RESULT_SUCCESS)
        return checked;
    return read_banks(SAVE_AREA, 0, save_size);
}
