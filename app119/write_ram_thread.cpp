#include "write_ram_thread.h"

#include <algorithm>
#include <cstring>

#include "abstract_port.h"
#include "result_codes.h"

unsigned char WriteRamThread::buffer[0x10000];

namespace {

// The status byte of a refused packet.
const int REFUSED = 0x0F;
// What the port reports when no reply came within the receive window.
const int NO_REPLY = -1;

} // namespace

bool WriteRamThread::write_piece(int offset, const unsigned char *data)
{
    const int address = 0x010000 + offset;
    packet = packet72_command(CMD72_WRITE_SAVE);
    packet.bytes[3] = static_cast<unsigned char>((address >> 16) & 0x0F);
    packet.bytes[4] = static_cast<unsigned char>(address >> 8);
    packet.bytes[5] = static_cast<unsigned char>(address);
    std::memcpy(packet.bytes + Packet72::DATA, data, Packet72::DATA_SIZE);
    // The reader did not take the piece when the packet did not go out whole,
    // when nothing answered it or when it refused it; any other answer (0xAA,
    // a reply packet, another status byte) counts as taken.
    if (!packet72_send(port, &packet))
        return false;
    const int reply = port->receive_packet72(packet.bytes);
    return reply != NO_REPLY && reply != REFUSED;
}

int WriteRamThread::transfer()
{
    const int checked = check_save();
    if (checked != RESULT_SUCCESS)
        return checked;
    const int length = file_size(file);
    if (length < 0)
        return RESULT_FILE_READ;
    save_size = std::min(save_size, length);

    const int piece = Packet72::DATA_SIZE;
    const int bank_size = int(sizeof buffer);
    int bank = 0;
    int done = 0;
    while (done < save_size) {
        select_bank(SAVE_AREA, bank);
        bank++;
        const int chunk = std::min(bank_size, save_size - done);
        const int pieces = (chunk + piece - 1) / piece;
        // A file that ends inside a piece: the rest of that piece is what the
        // save memory holds there now, so nothing past the file's end changes.
        if (chunk % piece != 0) {
            request_pieces(SAVE_AREA, pieces);
            for (int k = 0; k < pieces; ++k) {
                if (!receive_piece())
                    return RESULT_NO_REPLY;
                std::memcpy(buffer + k * piece, packet.bytes + Packet72::DATA, piece);
            }
        }
        if (fread(buffer, 1, chunk, file) < size_t(chunk))
            return RESULT_FILE_READ;
        for (int offset = 0; offset < chunk; offset += piece) {
            if (!write_piece(offset, buffer + offset))
                return RESULT_SEND;
            done += std::min(piece, chunk - offset);
            if (block_done(done, save_size))
                return RESULT_CANCELED;
        }
    }
    emit set_progress(save_size, save_size);
    return RESULT_SUCCESS;
}
