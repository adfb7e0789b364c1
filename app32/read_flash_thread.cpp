/*
 * Dumps the ROM in 64 KiB banks. Each pass selects a bank through REG_ROM_BANK, reads ROM_WINDOW
 * into the shared static buffer, appends it to the file, and reports progress, which may cancel.
 */
#include "read_flash_thread.h"

#include "commands.h"
#include "result_codes.h"

unsigned char ReadFlashThread::buffer[65536];

int ReadFlashThread::transfer()
{
    const int bank_size = int(sizeof buffer);
    // The ROM fills the top banks of the 256, ending with bank 255.
    int bank = 256 - rom_size / bank_size;
    int done = 0;
    while (done < rom_size) {
        cmd_set_register(port, REG_ROM_BANK, static_cast<unsigned char>(bank));
        bank++;
        if (cmd_read_rom(port, ROM_WINDOW, buffer, bank_size) < bank_size)
            return RESULT_SEND;
        if (fwrite(buffer, 1, bank_size, file) < size_t(bank_size))
            return RESULT_FILE_WRITE;
        done += bank_size;
        if (block_done(done, rom_size))
            return RESULT_CANCELED;
    }
    return dump_complete(rom_size);
}
