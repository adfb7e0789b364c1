// The emulated reader's internal state, shared by the files of the model:
// link.cpp (link timing, framing, faults, D2XX backend), cart.cpp (the
// cartridge bus), protocol140.cpp and protocol72.cpp (the two command sets)
// and device.cpp (the public Device API). Not part of the public API.
#pragma once

#include "emulator.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace emu {

constexpr uint32_t kRomSpace = 0x1000000;
constexpr int kPacket140 = 140;
constexpr int kPacket72 = 72;
constexpr int kMaxPacket = kPacket140;
constexpr uint32_t kDefaultBaud = 1000000;

uint16_t crc16_xmodem(const uint8_t *p, size_t n);
// Stamps the CRC of bytes 0..length-3 into the last two bytes, high byte first.
void stamp_crc(uint8_t *packet, int length);
bool crc_matches(const uint8_t *packet, int length);

// memcpy that accepts empty (possibly null) ranges.
inline void copy_bytes(void *dst, const void *src, size_t n)
{
    if (n)
        std::memcpy(dst, src, n);
}

inline bool is_pow2(size_t n) { return n && !(n & (n - 1)); }

// Bytes on their way to the host: readable from at_us on, one byte every
// us_per_byte (0: all at once).
struct Segment {
    int64_t at_us;
    uint64_t seq;
    int64_t us_per_byte;
    std::vector<uint8_t> data;
    size_t pos;
};

struct Handle {
    uintptr_t token;
    uint32_t read_timeout_ms;
    DWORD tx_waiting;
    bool dead; // the device was unplugged while it was open
};

// A 1.19 flash write session: image blocks of 16 KiB, each collected from
// 256 pieces of 64 bytes before it is programmed.
struct FlashSession {
    static constexpr int kBlock = 0x4000;
    static constexpr int kPieces = kBlock / 64;
    bool active = false;
    uint32_t first = 0;  // ROM space block of image block 0
    uint32_t count = 0;  // blocks in the image
    int block = -1;      // the block being collected, -1 none
    std::vector<uint8_t> data; // kBlock bytes, 0xFF where no piece came
};

class DeviceState {
public:
    explicit DeviceState(const Config &c);

    mutable std::mutex m;
    Config config;

    // --- Cartridge (cart.cpp) ---
    const FlashChip *chip = nullptr;
    uint8_t flash_id[8] = {};
    bool id_mode = false;
    int unlock = 0;
    // Mask ROM image, or the whole flash chip.
    std::vector<uint8_t> image;
    std::vector<uint8_t> save;
    uint8_t regs[4] = {0xFF, 0, 0, 0};
    bool flash_dirty = false;
    bool save_dirty = false;
    // fail_flash_writes: block programs numbered from 1 since the call.
    int flash_writes = 0;
    int fail_writes_from = 0;
    int fail_writes_count = 0;

    uint32_t chip_offset(uint32_t x) const { return x & (uint32_t(image.size()) - 1); }
    void read_rom_space(uint32_t x, uint8_t *out, size_t n) const;
    void read_bus(uint32_t addr, uint8_t *out, size_t n) const;
    bool rom_offset_of(uint32_t addr, uint32_t *x) const;
    void write_bus(uint32_t addr, uint8_t v);
    void flash_cycle(uint32_t x, uint8_t v);
    void read_save_window(int bank, uint32_t o, uint8_t *out, size_t n) const;
    // One block program of the flash chip: each ROM space byte x+i becomes
    // (old & data[i]); false (and nothing changed) when fail_flash_writes
    // claims this program.
    bool program_flash(uint32_t x, const uint8_t *data, size_t n);
    // Counts one block program; false when fail_flash_writes claims it.
    bool flash_write_lands();
    void erase_chip();
    void persist();

    // --- Clock and link (link.cpp) ---
    // Virtual microseconds, or real ones on the paced link.
    int64_t virt_us = 0;
    std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
    int64_t real_offset_us = 0;
    uint32_t baud = kDefaultBaud;

    std::vector<Handle> handles;
    bool link_session = false; // a byte-level session (Device::link_open) is open
    uint8_t frame[kMaxPacket];
    int frame_fill = 0;
    std::vector<uint8_t> rx;
    size_t rx_head = 0;
    std::deque<Segment> pending;
    uint64_t seq = 0;
    int64_t busy_until = 0;
    int64_t host_line_free = 0;
    int64_t dev_line_free = 0;

    // --- Faults ---
    int count = 0;
    int silence_from = 0;
    std::map<int, int> short_replies;
    bool unplugged = false;
    int unplug_after = 0;
    bool unplug_when_read = false; // gone once the answer has been read
    std::map<std::string, int> failing;
    DWORD pending_rx = 0, pending_tx = 0;
    std::vector<std::string> extra;
    uint8_t fault_status = 0;  // answer72: status in place of 0xAA ...
    int fault_answers = 0;     // ... for this many more packets
    std::map<uint8_t, int> acks72; // acknowledge72: command -> its reply in place of 0xAA
    int stream_limit = -1;     // stop_stream_after: packets of the next read stream
    int write_calls = 0;       // FT_Write calls since short_write
    int short_write_nth = 0;
    DWORD short_write_count = 0;

    // --- Logs ---
    Device::LinkSettings settings;
    std::vector<Device::Command> commands;
    std::vector<const char *> calls;

    bool paced() const { return config.link == LinkMode::Paced; }
    int64_t now() const
    {
        if (!paced())
            return virt_us;
        auto d = std::chrono::steady_clock::now() - real_start;
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count() + real_offset_us;
    }
    // Wire time of n bytes at the set baud rate, 10 bits per byte.
    int64_t wire_us(size_t n) const { return int64_t(n) * 10000000 / baud; }
    // The packet length of the configured firmware's protocol.
    int packet_length() const { return config.firmware < 0x0200 ? kPacket72 : kPacket140; }

    Handle *find(FT_HANDLE h)
    {
        uintptr_t t = reinterpret_cast<uintptr_t>(h);
        for (auto &x : handles)
            if (x.token == t)
                return &x;
        return nullptr;
    }
    bool call_fails(const char *name);

    // Host to device and back.
    void host_write(const uint8_t *p, size_t n);
    void on_packet(const uint8_t *p, int length, int64_t arrive_us);
    // Queues reply bytes for arrival at time at (short_reply applied).
    void reply(int64_t at, std::vector<uint8_t> bytes);
    void reply_byte(int64_t at, uint8_t b) { reply(at, std::vector<uint8_t>{b}); }
    void deliver();
    size_t readable() const { return rx.size() - rx_head; }
    size_t take(uint8_t *out, size_t n);
    void schedule(Segment s);
    void do_unplug();
    void end_of_call()
    {
        if (unplug_when_read && !readable() && pending.empty()) {
            unplug_when_read = false;
            do_unplug();
        }
    }

    // --- The 140-byte protocol (protocol140.cpp) ---
    uint8_t write_key[8] = {};
    void derive_key();
    void run140(const uint8_t *p, int64_t t);

    // --- The 72-byte protocol (protocol72.cpp) ---
    FlashSession flash;
    void run72(const uint8_t *p, int64_t t);
    // True when answer72 replaces this 0xAA answer: the fault's status byte
    // is queued and the command must have no effect.
    bool faulted72(int64_t t);
    // The answer of a command that took effect: 0xAA, or what acknowledge72
    // set for it.
    void ack72(int64_t t, uint8_t command);
};

} // namespace emu
