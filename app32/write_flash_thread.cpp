#include "write_flash_thread.h"

#include "commands.h"
#include "result_codes.h"

namespace {

const int BANK_SIZE = 0x10000;
const int BLOCK_SIZE = 128;
const int BANKS = 256;

bool is_blank(const unsigned char *block)
{
    for (int i = 0; i < BLOCK_SIZE; ++i)
        if (block[i] != 0xFF)
            return false;
    return true;
}

} // namespace

int WriteFlashThread::transfer()
{
    const int size = file_size(file);
    // A stream that cannot be measured (a pipe) cannot be placed either.
    if (size < 0)
        return RESULT_FILE_READ;
    if (size > capacity)
        return RESULT_FILE_OPEN;

    // The image ends at the top of the ROM space, so that its last 16 bytes
    // are the footer. A last bank that is only partly filled still counts as
    // a bank: the bank number stays within 0..255.
    const int banks = size / BANK_SIZE + (size % BANK_SIZE ? 1 : 0);
    int bank = BANKS - banks;
    int done = 0;
    unsigned char block[BLOCK_SIZE];

    while (done < size) {
        cmd_set_register(port, REG_FLASH_BANK, static_cast<unsigned char>(bank));
        for (int offset = 0; offset < BANK_SIZE; offset += BLOCK_SIZE) {
            if (std::fread(block, 1, BLOCK_SIZE, file) < static_cast<size_t>(BLOCK_SIZE))
                return RESULT_FILE_READ;
            // An erased chip already holds 0xFF.
            if (!is_blank(block)) {
                const uint32_t address = FLASH_WINDOW + static_cast<uint32_t>(offset);
                const int acked = use_alt_write
                                      ? cmd_write_flash_alt(port, address, block, BLOCK_SIZE)
                                      : cmd_write_flash(port, address, block, BLOCK_SIZE);
                if (acked == 0)
                    return RESULT_SEND;
            }
            if (block_done(done + offset, size))
                return RESULT_CANCELED;
        }
        ++bank;
        done += BANK_SIZE;
    }

    emit set_progress(256, 256);
    return RESULT_SUCCESS;
}
