#include "read_flash_thread.h"

#include "result_codes.h"

int ReadFlashThread::transfer()
{
    if (rom_size == 0 && !detect())
        return RESULT_NO_REPLY;
    // A ROM code outside the table leaves nothing to read: an empty image is
    // no dump.
    if (rom_size == 0)
        return RESULT_BAD_FILE_SIZE;
    // The ROM fills the top banks of the 256, ending with bank 255.
    const int first_bank = (256 - rom_size / 0x10000) % 256;
    return read_banks(ROM_AREA, first_bank, rom_size);
}
