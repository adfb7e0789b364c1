#include "flash_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <QCoreApplication>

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

int FlashWriter::write_image(int limit, FlashBlockWrite send)
{
    const int size = file_size(file);
    // A stream that cannot be measured (a pipe) cannot be placed either.
    if (size < 0)
        return RESULT_FILE_READ;
    if (size > limit)
        return RESULT_FILE_OPEN;

    // The image ends at the top of the ROM space, so that its last 16 bytes
    // are the footer. A last bank that is only partly filled still counts as
    // a bank: the bank number stays within 0..255.
    const int banks = size / BANK_SIZE + (size % BANK_SIZE ? 1 : 0);
    const int first_bank = BANKS - banks;
    int bank = first_bank;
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
                if (send(port, address, block, BLOCK_SIZE) == 0)
                    return RESULT_SEND;
            }
            if (block_done(done + offset, size))
                return RESULT_CANCELED;
        }
        ++bank;
        done += BANK_SIZE;
    }

    // An acknowledged block is not yet a programmed one, and a chip that
    // was not blank keeps bits the image wants set.
    const int verified = verify(first_bank, size);
    if (verified != RESULT_SUCCESS)
        return verified;
    emit set_progress(256, 256);
    return RESULT_SUCCESS;
}

int FlashWriter::verify(int first_bank, int size)
{
    if (size == 0)
        return RESULT_SUCCESS;
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return RESULT_FILE_READ;
    std::unique_ptr<unsigned char[]> image(new unsigned char[BANK_SIZE]);
    std::unique_ptr<unsigned char[]> chip(new unsigned char[BANK_SIZE]);

    int bank = first_bank;
    for (int done = 0; done < size; done += BANK_SIZE, ++bank) {
        // The part of the last bank past the image's end is not compared.
        const int n = std::min(BANK_SIZE, size - done);
        if (std::fread(image.get(), 1, size_t(n), file) < size_t(n))
            return RESULT_FILE_READ;
        cmd_set_register(port, REG_ROM_BANK, static_cast<unsigned char>(bank));
        if (cmd_read_rom(port, ROM_WINDOW, chip.get(), n) < n)
            return RESULT_SEND;
        const auto diff = std::mismatch(image.get(), image.get() + n, chip.get());
        if (diff.first != image.get() + n) {
            const int at = done + int(diff.first - image.get());
            const QString hex = QString::number(at, 16).toUpper().rightJustified(6, QLatin1Char('0'));
            emit note(QCoreApplication::translate("Gui", "Flash differs from the image at offset 0x%1.")
                          .arg(hex));
            return RESULT_FAILURE;
        }
        if (block_done(done + n, size))
            return RESULT_CANCELED;
    }
    return RESULT_SUCCESS;
}
