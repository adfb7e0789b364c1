/*
 * Holds the code shared by the ROM and save read workers. detect() fills unset sizes from the
 * identify reply, and check_save() refuses EEPROM saves and unknown sizes. read_banks() walks
 * through 64 KiB banks: select_bank writes the bank register, request_pieces asks for a count of
 * pieces, and each reply's 64 data bytes go to the file. Every exchange reuses the packet member,
 * so each step overwrites the previous reply.
 */
#include "transfer72.h"

#include <algorithm>

#include "abstract_port.h"
#include "cart_device_info.h"
#include "result_codes.h"

namespace {

// The save type of ram_type that is refused.
const int SAVE_TYPE_EEPROM = 2;

} // namespace

// ROM banks are selected through register 0x0C0002 and read through window 0x02; save banks use
// 0x0C0001 and window 0x01.
const BankedArea ROM_AREA{0x02, CMD72_READ_ROM, 0x02};
const BankedArea SAVE_AREA{0x01, CMD72_READ_SAVE, 0x01};

bool Transfer72::detect()
{
    packet = packet72_command(CMD72_IDENTIFY);
    packet72_send(port, &packet);
    if (!packet72_receive(port, &packet))
        return false;
    const unsigned char rom_code = packet.bytes[IDENTIFY_ROM_CODE];
    const unsigned char save_code = packet.bytes[IDENTIFY_SAVE_CODE];
    // Only values still at 0 are filled, so a size chosen in the settings wins over the
    // cartridge's code.
    if (rom_size == 0)
        rom_size = rom_size_of_code(rom_code);
    if (save_size == 0)
        save_size = save_size_of_code(save_code);
    if (ram_type == 0)
        ram_type = save_type_of_code(save_code);
    return true;
}

int Transfer72::check_save()
{
    if ((ram_type == 0 || save_size == 0) && !detect())
        return RESULT_NO_REPLY;
    // A value that is still 0 after detect means the code was outside the tables.
    if (ram_type == 0 || save_size == 0)
        return RESULT_BAD_FILE_SIZE;
    if (ram_type == SAVE_TYPE_EEPROM)
        return RESULT_EEP_SAVE;
    return RESULT_SUCCESS;
}

void Transfer72::select_bank(const BankedArea &area, int bank)
{
    packet = packet72_command(CMD72_SET_REGISTER);
    // Bytes 3 to 5 hold the register address 0x0C00xx, high byte first, and byte 6 holds the bank.
    packet.bytes[3] = 0x0C;
    packet.bytes[4] = 0x00;
    packet.bytes[5] = area.bank_register;
    packet.bytes[6] = static_cast<unsigned char>(bank);
    packet72_send(port, &packet);
    packet72_receive(port, &packet);
}

void Transfer72::request_pieces(const BankedArea &area, int count)
{
    packet = packet72_command(area.command);
    packet.bytes[3] = area.window;
    packet.bytes[6] = static_cast<unsigned char>(count >> 8);
    packet.bytes[7] = static_cast<unsigned char>(count);
    packet72_send(port, &packet);
}

bool Transfer72::receive_piece()
{
    return packet72_receive(port, &packet);
}

int Transfer72::read_banks(const BankedArea &area, int first_bank, int size)
{
    const int piece = Packet72::DATA_SIZE;
    int bank = first_bank;
    int done = 0;
    while (done < size) {
        select_bank(area, bank);
        bank++;
        // Pieces are rounded up and capped at PIECES_PER_BANK (1024). Example: size 0x2000 needs
        // 128 pieces in one bank, and size 0x40000 takes four banks of 1024 each.
        const int count = std::min(PIECES_PER_BANK, (size - done + piece - 1) / piece);
        request_pieces(area, count);
        for (int k = 0; k < count; ++k) {
            if (!receive_piece())
                return RESULT_NO_REPLY;
            // The last piece may be only partly used, so only the bytes up to size are written.
            const int length = std::min(piece, size - done);
            if (fwrite(packet.bytes + Packet72::DATA, 1, length, file) < size_t(length))
                return RESULT_FILE_WRITE;
            done += length;
            // The bank's last piece is reported with the stop test below.
            if (k + 1 < count)
                emit set_progress(done, size);
        }
        if (block_done(done, size))
            return RESULT_CANCELED;
    }
    return dump_complete(size);
}
