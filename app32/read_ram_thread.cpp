#include "read_ram_thread.h"

#include <algorithm>

#include "commands.h"
#include "result_codes.h"

unsigned char ReadRamThread::buffer[65536];

int ReadRamThread::transfer()
{
    const int bank_size = int(sizeof buffer);
    const int block_size = 512;
    // The banks below the top one (63) hold the save; bank 63 alone holds a
    // save smaller than a bank.
    int bank = 63 - save_size / bank_size;

    if (save_size < bank_size) {
        cmd_set_register(port, REG_SAVE_BANK, static_cast<unsigned char>(bank));
        for (int offset = 0; offset < save_size; offset += block_size) {
            // The last block of a save that is not a multiple of the block
            // size is only the bytes that remain.
            const int length = std::min(block_size, save_size - offset);
            if (cmd_read_bytes(port, SAVE_WINDOW + offset, buffer, length) < length)
                return RESULT_SEND;
            if (fwrite(buffer, 1, length, file) < size_t(length))
                return RESULT_FILE_WRITE;
            if (block_done(offset, save_size))
                return RESULT_CANCELED;
        }
    } else {
        int done = 0;
        while (done < save_size) {
            cmd_set_register(port, REG_SAVE_BANK, static_cast<unsigned char>(bank));
            if (cmd_read_bytes(port, SAVE_WINDOW, buffer, bank_size) < bank_size)
                return RESULT_SEND;
            if (fwrite(buffer, 1, bank_size, file) < size_t(bank_size))
                return RESULT_FILE_WRITE;
            done += bank_size;
            if (block_done(done, save_size))
                return RESULT_CANCELED;
            bank++;
        }
    }
    return dump_complete(save_size);
}
