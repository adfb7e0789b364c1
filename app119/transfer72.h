// What the ROM and save workers of the 72-byte protocol share: the size
// detection through the identify command, bank selection, and bank reads
// that come back as 64-byte reply packets.
#pragma once

#include "packet72.h"
#include "worker_thread.h"

// A memory read through a 64 KiB window whose bank a register selects.
struct BankedArea {
    unsigned char bank_register; // low byte of the register address 0x0C00xx
    unsigned char command;       // the window read command
    unsigned char window;        // high byte of the window's bus address
};

extern const BankedArea ROM_AREA;
extern const BankedArea SAVE_AREA;

class Transfer72 : public DataWorker, public SettingsCopy
{
protected:
    // Sends CMD72_IDENTIFY and fills the ROM size, save size and save type
    // that are still 0 from the cartridge's codes; false when the reply is
    // not a packet.
    bool detect();
    // detect() where the save workers need it; then the save checks: 1 when
    // the save can be moved, else the result code that refuses it.
    int check_save();
    void select_bank(const BankedArea &area, int bank);
    // Asks for count 64-byte pieces of the current bank's window.
    void request_pieces(const BankedArea &area, int count);
    // Receives the next piece into packet; false when no packet came.
    bool receive_piece();
    // Reads size bytes from bank first_bank upward into the file, one piece
    // per reply packet, with progress after every piece and the stop test
    // after every bank; returns the result code.
    int read_banks(const BankedArea &area, int first_bank, int size);

    Packet72 packet;
};

// No reply packet came where one was expected; the code has no text.
const int RESULT_NO_REPLY = -6;

// Reply packets that a 64 KiB bank takes.
const int PIECES_PER_BANK = 0x10000 / Packet72::DATA_SIZE;
