/*
 * Copies a save file into cartridge SRAM, choosing banks through REG_SAVE_BANK and writing
 * 128-byte blocks through SAVE_WINDOW, with progress and a stop check after each block.
 */
#include "write_ram_thread.h"

#include "commands.h"
#include "result_codes.h"

int WriteRamThread::transfer()
{
    const int bank_size = 65536;
    const int block_size = 128;
    unsigned char block[block_size];
    // 32 KiB gives bank 63; 128 KiB gives 61, then 62 in the bank loop.
    int bank = 63 - save_size / bank_size;

    if (save_size < bank_size) {
        cmd_set_register(port, REG_SAVE_BANK, static_cast<unsigned char>(bank));
        for (int offset = 0; offset < save_size; offset += block_size) {
            // A file shorter than the blocks it must supply ends the run with RESULT_FILE_READ.
            if (fread(block, 1, block_size, file) < size_t(block_size))
                return RESULT_FILE_READ;
            if (cmd_write_bytes(port, SAVE_WINDOW + offset, block, block_size) == 0)
                return RESULT_SEND;
            // Progress gives the offset of the block just written; the full size is reported only
            // after the last block.
            if (block_done(offset, save_size))
                return RESULT_CANCELED;
        }
    } else {
        int done = 0;
        while (done < save_size) {
            cmd_set_register(port, REG_SAVE_BANK, static_cast<unsigned char>(bank));
            for (int offset = 0; offset < bank_size; offset += block_size) {
                if (fread(block, 1, block_size, file) < size_t(block_size))
                    return RESULT_FILE_READ;
                if (cmd_write_bytes(port, SAVE_WINDOW + offset, block, block_size) == 0)
                    return RESULT_SEND;
                if (block_done(done + offset, save_size))
                    return RESULT_CANCELED;
            }
            done += bank_size;
            bank++;
        }
    }
    emit set_progress(save_size, save_size);
    return RESULT_SUCCESS;
}
