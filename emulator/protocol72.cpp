// The 1.19 reader's command set: 72-byte packets answered with a status
// byte or with 72-byte reply packets.
#include "device_state.h"

#include <algorithm>

namespace emu {

namespace {

constexpr uint8_t kAck = 0xAA;
constexpr uint8_t kRefused = 0x0F;
constexpr int kPiece = 64;
constexpr int kMaxStream = 1024; // one 64 KiB window

// Big-endian fields, unlike the 140-byte protocol's little-endian ones.
uint32_t field24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t field16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

} // namespace

// While fault_answers is non-zero, each command that checks it is answered with fault_status and
// skipped entirely, so a faulted write changes nothing.
bool DeviceState::faulted72(int64_t t)
{
    if (!fault_answers)
        return false;
    --fault_answers;
    reply_byte(t, fault_status);
    return true;
}

// acks72 overrides the answer per command: with no entry the plain ack byte is sent, ACK72_PACKET
// gives a full 72-byte packet echoing the command, and any other value is sent as that status
// byte.
void DeviceState::ack72(int64_t t, uint8_t command)
{
    const auto it = acks72.find(command);
    if (it == acks72.end()) {
        reply_byte(t, kAck);
    } else if (it->second == Device::ACK72_PACKET) {
        std::vector<uint8_t> o(kPacket72, 0);
        o[0] = 0x55;
        o[1] = command;
        stamp_crc(o.data(), kPacket72);
        reply(t, std::move(o));
    } else {
        reply_byte(t, uint8_t(it->second));
    }
}

void DeviceState::run72(const uint8_t *p, int64_t t)
{
    switch (p[1]) {
    case cmd72::session:
        if (!faulted72(t))
            ack72(t, cmd72::session);
        break;
    case cmd72::identify: {
        std::vector<uint8_t> o(kPacket72, 0);
        o[0] = 0x55;
        o[1] = cmd72::identify;
        // Firmware goes big-endian into bytes 3–4, then the last 10 bytes of ROM space go in from
        // offset 11; identify is never faulted.
        o[3] = uint8_t(config.firmware >> 8);
        o[4] = uint8_t(config.firmware);
        read_rom_space(kRomSpace - 10, o.data() + 11, 10);
        stamp_crc(o.data(), kPacket72);
        reply(t, std::move(o));
        break;
    }
    case cmd72::set_register: {
        if (faulted72(t))
            break;
        const uint32_t addr = field24(p + 3);
        if (addr >= 0x0C0000 && addr <= 0x0C0003)
            regs[addr - 0x0C0000] = p[6];
        ack72(t, cmd72::set_register);
        break;
    }
    case cmd72::write_save: {
        if (faulted72(t))
            break;
        const uint32_t addr = field24(p + 3);
        for (int i = 0; i < kPiece; ++i)
            write_bus(addr + uint32_t(i), p[6 + i]);
        ack72(t, cmd72::write_save);
        break;
    }
    case cmd72::read_rom:
    case cmd72::read_save: {
        const uint32_t addr = field24(p + 3);
        // One packet per 64-byte piece, each carrying bus data at offset 6. A stream_limit of 0 or
        // more caps one stream, then clears itself. Example: a count of 2000 is cut to 1024, and a
        // stream_limit of 3 then makes it 3 packets. A count of 0 gives an empty reply, which
        // reply() drops.
        int n = std::min<int>(int(field16(p + 6)), kMaxStream);
        if (stream_limit >= 0) {
            n = std::min(n, stream_limit);
            stream_limit = -1;
        }
        std::vector<uint8_t> o(size_t(n) * kPacket72, 0);
        for (int k = 0; k < n; ++k) {
            uint8_t *q = o.data() + size_t(k) * kPacket72;
            q[0] = 0x55;
            q[1] = p[1];
            read_bus(addr + uint32_t(k * kPiece), q + 6, kPiece);
            stamp_crc(q, kPacket72);
        }
        reply(t, std::move(o));
        break;
    }
    case cmd72::flash_start: {
        // The first block is little-endian, unlike the other fields, and the block count is sent
        // minus one. The range must lie within the top image.size() bytes of ROM space; refusals
        // come before the fault check, so they don't use up a fault.
        const uint32_t first = uint32_t(p[3]) | uint32_t(p[4]) << 8;
        const uint32_t blocks = field16(p + 6) + 1;
        const uint64_t begin = uint64_t(first) * FlashSession::kBlock;
        const uint64_t end = begin + uint64_t(blocks) * FlashSession::kBlock;
        if (p[2] != 0x02 || !chip || begin < kRomSpace - image.size() || end > kRomSpace) {
            reply_byte(t, kRefused);
            break;
        }
        if (faulted72(t))
            break;
        flash.active = true;
        flash.first = first;
        flash.count = blocks;
        flash.block = -1;
        reply_byte(t, kAck);
        break;
    }
    case cmd72::flash_data:
    case cmd72::flash_last: {
        const int index = p[3];
        const uint32_t block = field16(p + 4);
        if (!flash.active || block >= flash.count) {
            reply_byte(t, kRefused);
            break;
        }
        if (faulted72(t))
            break;
        if (flash.block != int(block)) {
            // A new block: whatever was collected of another one is dropped.
            flash.block = int(block);
            flash.data.assign(FlashSession::kBlock, 0xFF);
        }
        std::memcpy(flash.data.data() + index * kPiece, p + 6, kPiece);
        const bool last = p[1] == cmd72::flash_last;
        // A block is programmed when its last piece arrives, except that a flash_last piece
        // programs only the session's final block; flash_last ends the session either way.
        if (index == FlashSession::kPieces - 1 && (!last || block == flash.count - 1)) {
            program_flash((flash.first + block) * FlashSession::kBlock, flash.data.data(), flash.data.size());
            flash.block = -1;
        }
        if (last) {
            flash.active = false;
            flash.block = -1;
        }
        reply_byte(t, kAck);
        break;
    }
    case cmd72::erase: {
        // Refusal comes before the fault check, and a successful erase also cancels any flash
        // session.
        if (!chip || p[2] != 0x01 || p[3] != 0x00 || p[4] != 0x00) {
            reply_byte(t, kRefused);
            break;
        }
        if (faulted72(t))
            break;
        erase_chip();
        flash.active = false;
        busy_until = t + int64_t(config.erase_ms) * 1000;
        reply_byte(busy_until, kAck);
        break;
    }
    default:
        break; // unknown commands go unanswered
    }
}

} // namespace emu
