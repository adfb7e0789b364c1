// The emulated reader: device model, link timing and the D2XX backend.
#include "emulator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace emu {

namespace {

// Models the reader behind a D2XX-style backend: a cartridge (a mask ROM or a flash chip from
// kChips) with save memory, a 140-byte packet protocol, link timing on a virtual or real clock,
// and injected failures. host_write collects host bytes into 140-byte frames, drops any frame with
// a wrong start byte or CRC, and passes the rest to on_packet. on_packet logs each packet, runs
// the command on the bus model and queues its answer through reply. Answers wait in pending,
// ordered by time, until deliver moves the due bytes into rx, and take serves them to FT_Read and
// link_read. The b_ functions reach the DeviceState through current() and work on it with its
// mutex held.
constexpr uint32_t kRomSpace = 0x1000000;
constexpr int kPacket = 140;
constexpr int64_t kByteUs = 10;      // 1,000,000 baud, 10 bits per byte
constexpr int64_t kPollStepUs = 1000; // virtual time that an empty queue poll lets pass
// b_seconds on the virtual clock reports this value plus whole virtual seconds.
constexpr long kEpoch = 1700000000;

// Each entry holds the cart kind, a name, the eight bytes read back in ID mode, the capacity in
// bytes, and the only command byte that on_packet accepts as a block write for that chip.
const FlashChip kChips[] = {
    {CartKind::WonderWitch, "WonderWitch", {0x04, 0x04, 0x0C, 0x0C, 0x00, 0x00, 0x01, 0x01}, 0x80000, 0x88},
    {CartKind::Hollisk64, "Hollisk 64 Mbit", {0x20, 0x20, 0xFD, 0xFD, 0x00, 0x00, 0x00, 0x00}, 0x800000, 0x8A},
    {CartKind::HolliskV3, "Hollisk V3", {0x20, 0x20, 0x56, 0x56, 0x00, 0x00, 0x00, 0x00}, 0x400000, 0x88},
    {CartKind::HolliskV3Demo, "Hollisk V3 Demo", {0xC2, 0xC2, 0xA8, 0xA8, 0x00, 0x00, 0x00, 0x00}, 0x400000, 0x88},
};

uint16_t crc16_xmodem(const uint8_t *p, size_t n)
{
    // Built once, on the first call.
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
        return t;
    }();
    // The start value is 0 and there is no final inversion.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

uint32_t crc32_iso(const uint8_t *p, size_t n)
{
    // Reflected CRC-32, computed bit by bit, starting from all ones and inverted at the end.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

void stamp_crc(uint8_t *packet)
{
    // Covers bytes 0 to 137 and stores the result high byte first, the layout host_write checks.
    uint16_t crc = crc16_xmodem(packet, kPacket - 2);
    packet[138] = uint8_t(crc >> 8);
    packet[139] = uint8_t(crc);
}

// Deterministic filler for the sample ROM and save memory.
void fill_random(std::vector<uint8_t> &v, uint32_t seed)
{
    // A zero seed would keep the xorshift state at zero forever, so 1 is used in its place.
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < v.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each output byte is taken from bits 11 to 18 of the state.
        v[i] = uint8_t(x >> 11);
    }
}

bool is_pow2(size_t n) { return n && !(n & (n - 1)); }

// memcpy that accepts empty (possibly null) ranges.
void copy_bytes(void *dst, const void *src, size_t n)
{
    if (n)
        std::memcpy(dst, src, n);
}

// The footer size code written at byte 10; sizes not listed give 0.
uint8_t rom_code(uint32_t size)
{
    switch (size) {
    case 0x80000: return 2;
    case 0x100000: return 3;
    case 0x200000: return 4;
    case 0x400000: return 6;
    case 0x800000: return 8;
    case 0x1000000: return 9;
    default: return 0;
    }
}

// The footer save code written at byte 11; any kind or size not listed gives 0.
uint8_t save_code(SaveKind kind, uint32_t bytes)
{
    if (kind == SaveKind::Sram) {
        switch (bytes) {
        case 0x2000: return 0x01;
        case 0x8000: return 0x02;
        case 0x20000: return 0x03;
        case 0x40000: return 0x04;
        case 0x80000: return 0x05;
        default: return 0;
        }
    }
    if (kind == SaveKind::Eeprom) {
        switch (bytes) {
        case 128: return 0x10;
        case 2048: return 0x20;
        case 1024: return 0x50;
        default: return 0;
        }
    }
    return 0;
}

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // out is replaced only on success, so a failed open or a read error leaves the caller's vector
    // unchanged.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok)
        *out = std::move(data);
    return ok;
}

bool write_file_atomic(const std::string &path, const std::vector<uint8_t> &data)
{
    // Writes to path.tmp first and renames it over path only after a complete write and close. On
    // any failure the temporary file is removed.
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose is checked because buffered data is flushed there.
    ok = (std::fclose(f) == 0) && ok;
    if (ok)
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(tmp.c_str());
    return ok;
}

// Starts away from zero and b_open steps it by 0x10, so each handle value is non-null and unique
// within the process.
std::atomic<uintptr_t> next_token{0x5100};

} // namespace

// Bytes on their way to the host: readable from at_us on, one byte every
// us_per_byte (0: all at once).
struct Segment {
    int64_t at_us;
    uint64_t seq;
    // 0 makes the whole segment readable at at_us. reply sets kByteUs on the paced link.
    int64_t us_per_byte;
    std::vector<uint8_t> data;
    // The number of data bytes deliver has already moved into rx.
    size_t pos;
};

struct Handle {
    uintptr_t token;
    // Stays 0 until FT_SetTimeouts, so FT_Read returns at once with what is already there.
    uint32_t read_timeout_ms;
    // Reported by FT_GetStatus. It is set from pending_tx at open and cleared by a TX purge.
    DWORD tx_waiting;
    bool dead; // the device was unplugged while it was open
};

// Holds all state of one emulated reader. After construction it is read and written only with m
// held.
class DeviceState {
public:
    explicit DeviceState(const Config &c);

    mutable std::mutex m;
    Config config;
    const FlashChip *chip = nullptr;
    uint8_t flash_id[8] = {};
    bool id_mode = false;
    // Progress through the ID unlock sequence: 1 after 0xAA at 0xAAA, 2 after 0x55 at 0x554.
    int unlock = 0;

    // Mask ROM image, or the whole flash chip.
    std::vector<uint8_t> image;
    std::vector<uint8_t> save;
    // Bank registers written by command 0x84 at 0xC0000 to 0xC0003. [0] banks the linear area, [1]
    // the save window, and [2] and [3] the ROM windows of regions 2 and 3.
    uint8_t regs[4] = {0xFF, 0, 0, 0};
    bool flash_dirty = false;
    bool save_dirty = false;

    // Clock: virtual microseconds, or real ones on the paced link.
    int64_t virt_us = 0;
    std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
    // Lets set_now_ms and advance_ms move the paced clock away from real time.
    int64_t real_offset_us = 0;

    // Link.
    std::vector<Handle> handles;
    bool link_session = false; // a byte-level session (Device::link_open) is open
    // Host bytes gathered towards the next packet; only the first frame_fill are valid.
    uint8_t frame[kPacket];
    int frame_fill = 0;
    // Bytes before rx_head are already consumed; reply and take compact or reset the buffer.
    std::vector<uint8_t> rx;
    size_t rx_head = 0;
    std::deque<Segment> pending;
    uint64_t seq = 0;
    // No command starts before this time; an erase pushes it forward, so later answers follow the
    // erase.
    int64_t busy_until = 0;
    // Paced link only: when the host line finishes the last write.
    int64_t host_line_free = 0;
    // Paced link only: when the device line finishes sending the last queued reply.
    int64_t dev_line_free = 0;

    // Faults.
    int count = 0;
    int silence_from = 0;
    // Command number mapped to how many bytes are cut from the end of its reply.
    std::map<int, int> short_replies;
    bool unplugged = false;
    int unplug_after = 0;
    bool unplug_when_read = false; // gone once the answer has been read
    // Call name mapped to how many more calls remain until, and including, the one that fails.
    std::map<std::string, int> failing;
    DWORD pending_rx = 0, pending_tx = 0;
    std::vector<std::string> extra;

    // Logs.
    std::vector<Device::Command> commands;
    // Stores the name pointers, not copies; the callers shown pass string literals.
    std::vector<const char *> calls;

    bool paced() const { return config.link == LinkMode::Paced; }
    int64_t now() const
    {
        if (!paced())
            return virt_us;
        auto d = std::chrono::steady_clock::now() - real_start;
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count() + real_offset_us;
    }

    Handle *find(FT_HANDLE h)
    {
        uintptr_t t = reinterpret_cast<uintptr_t>(h);
        for (auto &x : handles)
            if (x.token == t)
                return &x;
        return nullptr;
    }
    bool call_fails(const char *name);

    // ROM space and bus.
    uint32_t chip_offset(uint32_t x) const { return x & (uint32_t(image.size()) - 1); }
    void read_rom_space(uint32_t x, uint8_t *out, size_t n) const;
    void read_bus(uint32_t addr, uint8_t *out, size_t n) const;
    bool rom_offset_of(uint32_t addr, uint32_t *x) const;
    void write_bus(uint32_t addr, uint8_t v);
    void flash_cycle(uint32_t x, uint8_t v);
    void read_save_window(int bank, uint32_t o, uint8_t *out, size_t n) const;

    // Host to device and back.
    void host_write(const uint8_t *p, size_t n);
    void on_packet(const uint8_t *p, int64_t arrive_us);
    template <class F> void reply(int64_t at, size_t n, F &&fill);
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
    void persist();
    void derive_key();
    uint8_t write_key[8] = {};
};

DeviceState::DeviceState(const Config &c)
    : config(c)
{
    // The key depends only on the serial, so it is set before the cartridge.
    derive_key();
    chip = flash_chip(c.cart);
    if (chip) {
        std::memcpy(flash_id, chip->id, 8);
        // A flash chip starts fully erased. A ROM file fills the top of the chip with its last
        // bytes, as set_rom does.
        image.assign(chip->capacity, 0xFF);
        std::vector<uint8_t> rom;
        if (!c.rom_path.empty()) {
            if (read_file(c.rom_path, &rom)) {
                size_t n = std::min(rom.size(), image.size());
                copy_bytes(image.data() + image.size() - n, rom.data() + rom.size() - n, n);
            } else {
                // An unreadable ROM file is only reported, and the chip stays erased.
                std::fprintf(stderr, "quillow: emulator: cannot read %s\n", c.rom_path.c_str());
            }
        }
        if (!c.persist_dir.empty()) {
            std::vector<uint8_t> stored;
            // Persisted flash is copied from offset 0 after the ROM file, so it wins wherever both
            // cover.
            if (read_file(c.persist_dir + "/flash.bin", &stored))
                copy_bytes(image.data(), stored.data(), std::min(stored.size(), image.size()));
        }
    } else if (c.cart == CartKind::Rom) {
        bool loaded = false;
        if (!c.rom_path.empty()) {
            // The file must be non-empty and at most 16 MiB, or a synthetic image is built in its
            // place.
            loaded = read_file(c.rom_path, &image) && !image.empty() && image.size() <= kRomSpace;
            if (!loaded)
                std::fprintf(stderr, "quillow: emulator: cannot read %s\n", c.rom_path.c_str());
        }
        if (!loaded) {
            // A rom_size of 0 or one larger than the ROM space falls back to 0x80000. Sizes that
            // are not a power of two are kept.
            uint32_t size = c.rom_size && c.rom_size <= kRomSpace ? c.rom_size : 0x80000;
            image.assign(size, 0);
            // The seed includes the size, so each size gets its own content.
            fill_random(image, 0x51A7u + size);
            if (size >= 16) {
                uint8_t *f = image.data() + size - 16;
                std::memset(f, 0, 16);
                f[0] = 0xEA; // jmpf 0xF000:0000
                f[4] = 0xF0;
                f[6] = 0x01;
                f[7] = 1;
                f[8] = 0x01;
                f[10] = rom_code(size);
                f[11] = save_code(c.save_kind, c.save_bytes);
                f[12] = 0x04;
                // Sums every byte except the last two, including the footer bytes just written,
                // and stores the low 16 bits low byte first. For size 0x80000 it adds bytes 0 to
                // 0x7FFFD.
                uint32_t sum = 0;
                for (size_t i = 0; i + 2 < size; ++i)
                    sum += image[i];
                f[14] = uint8_t(sum);
                f[15] = uint8_t(sum >> 8);
            }
        }
    }

    // A save exists only when a kind other than None and a nonzero size are set. It starts with
    // random content.
    if (c.save_kind != SaveKind::None && c.save_bytes) {
        save.assign(c.save_bytes, 0);
        fill_random(save, 0x5A5Eu + c.save_bytes);
        std::vector<uint8_t> initial;
        bool have = false;
        // A persisted save.bin is preferred; save_file is read only when none exists.
        if (!c.persist_dir.empty())
            have = read_file(c.persist_dir + "/save.bin", &initial);
        if (!have && !c.save_file.empty()) {
            have = read_file(c.save_file, &initial);
            if (!have)
                std::fprintf(stderr, "quillow: emulator: cannot read %s\n", c.save_file.c_str());
        }
        if (have) {
            // Loaded data goes over a 0xFF fill, so a short file leaves a 0xFF tail.
            std::fill(save.begin(), save.end(), 0xFF);
            copy_bytes(save.data(), initial.data(), std::min(initial.size(), save.size()));
        }
    }
}

// The block-write key, derived from the serial number as the host does.
void DeviceState::derive_key()
{
    // The first 8 serial bytes, zero-padded when the serial is shorter.
    uint8_t *k = write_key;
    std::memset(k, 0, 8);
    copy_bytes(k, config.serial.data(), std::min<size_t>(8, config.serial.size()));
    for (int half = 0; half < 2; ++half) {
        // Each half becomes the CRC-32 of its own 4 bytes, stored low byte first. The first half
        // writes only bytes 0 to 3, so the second half still sees the original bytes 4 to 7.
        uint32_t crc = crc32_iso(k + 4 * half, 4);
        for (int i = 0; i < 4; ++i)
            k[4 * half + i] = uint8_t(crc >> (8 * i));
    }
}

bool DeviceState::call_fails(const char *name)
{
    // Every call is logged before the check, including calls that then fail.
    calls.push_back(name);
    if (failing.empty())
        return false;
    auto it = failing.find(name);
    if (it == failing.end())
        return false;
    // Counts down; with nth 3, calls 1 and 2 pass and call 3 fails. The entry is then erased, so
    // it fails once.
    if (--it->second > 0)
        return false;
    failing.erase(it);
    return true;
}

// ROM space offset x (24 bits) onward.
void DeviceState::read_rom_space(uint32_t x, uint8_t *out, size_t n) const
{
    // With no image the whole space reads as 0xFF.
    if (image.empty()) {
        std::memset(out, 0xFF, n);
        return;
    }
    // In ID mode every address reads flash_id at offset bits 0 to 2, repeating every 8 bytes.
    if (chip && id_mode) {
        for (size_t i = 0; i < n; ++i)
            out[i] = flash_id[chip_offset((x + uint32_t(i)) & (kRomSpace - 1)) & 7];
        return;
    }
    const size_t size = image.size();
    // Reads past the end of the 16 MiB space wrap to offset 0.
    while (n) {
        x &= kRomSpace - 1;
        size_t run;
        // A power-of-two image mirrors through the space; 512 KiB read at 0xF80000 starts at image
        // offset 0.
        if (is_pow2(size)) {
            size_t at = x & (size - 1);
            run = std::min(n, size - at);
            std::memcpy(out, image.data() + at, run);
        } else {
            // Any other size sits at the top of the space with 0xFF below it; a 0x300000 image
            // starts at 0xD00000.
            uint32_t base = uint32_t(kRomSpace - size);
            if (x < base) {
                run = std::min<size_t>(n, base - x);
                std::memset(out, 0xFF, run);
            } else {
                run = std::min<size_t>(n, kRomSpace - x);
                std::memcpy(out, image.data() + (x - base), run);
            }
        }
        out += run;
        n -= run;
        x += uint32_t(run);
    }
}

void DeviceState::read_save_window(int bank, uint32_t o, uint8_t *out, size_t n) const
{
    // Only SRAM is mapped; every other save kind, or no cartridge, reads as 0xFF.
    if (config.cart == CartKind::None || config.save_kind != SaveKind::Sram || save.empty()) {
        std::memset(out, 0xFF, n);
        return;
    }
    // Wraps modulo the save size, so a 32 KiB save repeats: bank 1 offset 0 is 0x10000 % 0x8000,
    // which is 0.
    size_t at = (size_t(bank) * 0x10000 + o) % save.size();
    while (n) {
        size_t run = std::min(n, save.size() - at);
        std::memcpy(out, save.data() + at, run);
        out += run;
        n -= run;
        // Later runs continue from the start of the save.
        at = 0;
    }
}

// The ROM space offset that a ROM window or the linear area maps addr to.
bool DeviceState::rom_offset_of(uint32_t addr, uint32_t *x) const
{
    uint32_t region = addr >> 16;
    // Regions 0 and 1 are not ROM. Regions 2 and 3 each map one 64 KiB bank chosen by their
    // register.
    if (region == 2 || region == 3)
        *x = uint32_t(regs[region]) * 0x10000 + (addr & 0xFFFF);
    else if (region >= 4)
        *x = ((uint32_t(regs[0]) << 20) | addr) & (kRomSpace - 1);
    else
        return false;
    // In the linear area, regs[0] supplies the top bits: regs[0] 0xFF with addr 0x40000 gives
    // 0xF40000.
    return true;
}

void DeviceState::read_bus(uint32_t addr, uint8_t *out, size_t n) const
{
    while (n) {
        // The bus is 20 bits wide and wraps.
        addr &= 0xFFFFF;
        // Runs are split at 64 KiB boundaries so each run stays inside one region.
        size_t run = std::min<size_t>(n, 0x10000 - (addr & 0xFFFF));
        uint32_t region = addr >> 16;
        uint32_t x;
        if (region == 1)
            read_save_window(regs[1], addr & 0xFFFF, out, run);
        else if (rom_offset_of(addr, &x))
            read_rom_space(x, out, run);
        else
            std::memset(out, 0xFF, run);
        out += run;
        n -= run;
        addr += uint32_t(run);
    }
}

void DeviceState::flash_cycle(uint32_t x, uint8_t v)
{
    uint32_t off = chip_offset(x);
    // 0xF0 at any address leaves ID mode and restarts the sequence.
    if (v == 0xF0) {
        id_mode = false;
        unlock = 0;
        return;
    }
    // 0xAA at 0xAAA, 0x55 at 0x554, then 0x90 at 0xAAA enters ID mode. Offsets are chip offsets,
    // so any mirror of them works. These cycles never change the image.
    if (unlock == 1 && v == 0x55 && off == 0x554) {
        unlock = 2;
    } else if (unlock == 2 && v == 0x90 && off == 0xAAA) {
        id_mode = true;
        unlock = 0;
    } else {
        // Any other write ends the sequence; 0xAA at 0xAAA starts a new one.
        unlock = (v == 0xAA && off == 0xAAA) ? 1 : 0;
    }
}

void DeviceState::write_bus(uint32_t addr, uint8_t v)
{
    addr &= 0xFFFFF;
    // Without a cartridge, writes go nowhere.
    if (config.cart == CartKind::None)
        return;
    uint32_t x;
    if ((addr >> 16) == 1) {
        if (config.save_kind == SaveKind::Sram && !save.empty()) {
            // Goes through the save window bank in regs[1], wrapped like read_save_window.
            save[(size_t(regs[1]) * 0x10000 + (addr & 0xFFFF)) % save.size()] = v;
            save_dirty = true;
        }
    } else if (chip && rom_offset_of(addr, &x)) {
        // Writes into flash space only drive the command sequence; block writes in on_packet are
        // what program data.
        flash_cycle(x, v);
    }
}

void DeviceState::schedule(Segment s)
{
    // A unique number that rises with each call.
    s.seq = ++seq;
    auto it = pending.end();
    // Searches from the back and inserts after every segment with an equal or earlier time, so
    // same-time segments keep their queue order.
    while (it != pending.begin() && std::prev(it)->at_us > s.at_us)
        --it;
    pending.insert(it, std::move(s));
}

// Queues n reply bytes for arrival at time at; fill writes them.
template <class F> void DeviceState::reply(int64_t at, size_t n, F &&fill)
{
    // Keyed by the current count, which is the command being answered.
    auto sr = short_replies.find(count);
    size_t keep = n;
    // Cuts missing bytes from the end, never going below zero.
    if (sr != short_replies.end())
        keep = n - std::min<size_t>(n, size_t(sr->second));
    // A fully cut reply queues nothing.
    if (!keep)
        return;
    // Fast path on the virtual clock: a reply due now with nothing pending goes straight into rx.
    // It cannot overtake older bytes, because none are waiting.
    if (!paced() && at <= now() && pending.empty()) {
        // Compacts once the consumed part is at least half the buffer.
        if (rx_head && rx_head >= rx.size() / 2) {
            rx.erase(rx.begin(), rx.begin() + rx_head);
            rx_head = 0;
        }
        size_t base = rx.size();
        rx.resize(base + n);
        fill(rx.data() + base);
        // fill always writes all n bytes; the cut happens afterwards.
        rx.resize(base + keep);
        return;
    }
    Segment s{at, 0, 0, std::vector<uint8_t>(n), 0};
    fill(s.data.data());
    s.data.resize(keep);
    // On the paced link a reply starts no earlier than the end of the previous one and arrives one
    // byte per 10 µs. With at 1000, dev_line_free 1500 and 140 bytes, it starts at 1500 and the
    // line is free at 2900.
    if (paced()) {
        s.at_us = std::max(at, dev_line_free);
        s.us_per_byte = kByteUs;
        dev_line_free = s.at_us + int64_t(keep) * kByteUs;
    }
    schedule(std::move(s));
}

void DeviceState::on_packet(const uint8_t *p, int64_t arrive_us)
{
    ++count;
    Device::Command logged;
    std::memcpy(logged.bytes, p, kPacket);
    logged.at_ms = arrive_us / 1000;
    // Every accepted packet is counted and logged, even when it is then silenced.
    commands.push_back(logged);
    if (silence_from && count >= silence_from)
        return;

    // A command waits until the device is no longer busy.
    const int64_t t = std::max(arrive_us, busy_until);
    const uint8_t cmd = p[1];
    // Address and length are 24-bit little-endian fields; count6 caps the payload at the 128 bytes
    // from offset 10.
    const uint32_t addr = p[2] | (p[3] << 8) | (p[4] << 16);
    const uint32_t length = p[6] | (p[7] << 8) | (p[8] << 16);
    const size_t count6 = std::min<size_t>(p[6], 128);
    auto one = [](uint8_t *o) { *o = 0xAA; };

    switch (cmd) {
    // Answers with a full packet carrying the firmware version, high byte first at 10 and 11, and
    // a valid CRC.
    case 0x04:
        reply(t, kPacket, [&](uint8_t *o) {
            std::memset(o, 0, kPacket);
            o[0] = 0x55;
            o[1] = 0x04;
            o[10] = uint8_t(config.firmware >> 8);
            o[11] = uint8_t(config.firmware);
            stamp_crc(o);
        });
        break;
    case 0x80:
        reply(t, 1, one);
        break;
    case 0x81:
    case 0x82:
        // Replies with length bytes read across the bus, so reads can cross region boundaries.
        reply(t, length, [&](uint8_t *o) { read_bus(addr, o, length); });
        break;
    case 0x83:
        // Each byte goes through write_bus, so it reaches SRAM or the flash command state.
        for (size_t i = 0; i < count6; ++i)
            write_bus(addr + uint32_t(i), p[10 + i]);
        reply(t, 1, one);
        break;
    case 0x84:
        // Only the four register addresses take the value; any other address is still answered
        // with 0xAA.
        if (addr >= 0xC0000 && addr <= 0xC0003)
            regs[addr - 0xC0000] = p[10];
        reply(t, 1, one);
        break;
    case 0x87:
        // The erase takes effect at once, but the answer and every later command wait erase_ms.
        // The wait applies even without a chip.
        if (chip) {
            std::fill(image.begin(), image.end(), 0xFF);
            id_mode = false;
            unlock = 0;
            flash_dirty = true;
        }
        busy_until = t + int64_t(config.erase_ms) * 1000;
        reply(busy_until, 1, one);
        break;
    case 0x88:
    case 0x8A:
        // Only the chip's own write command programs; a mismatch is still answered with 0xAA.
        if (chip && chip->write_command == cmd) {
            uint8_t block[128];
            std::memcpy(block, p + 10, 128);
            // Bits 0 to 2 of the first payload byte pick key byte i, which is XORed into payload
            // byte 1+i. With 0x0B, byte 4 is XORed with key byte 3.
            int i = block[0] & 7;
            block[1 + i] ^= write_key[i];
            uint32_t x;
            for (size_t j = 0; j < count6; ++j) {
                // Programming ANDs into the image, so it can only clear bits. Addresses go through
                // the bank registers, and unmapped ones are skipped.
                if (rom_offset_of((addr + uint32_t(j)) & 0xFFFFF, &x))
                    image[chip_offset(x)] &= block[j];
            }
            flash_dirty = true;
        }
        reply(t, 1, one);
        break;
    default:
        break; // unknown commands go unanswered
    }
    // Arms the unplug after the answer is queued, so the host can still read it.
    if (unplug_after && count == unplug_after) {
        unplug_after = 0;
        unplug_when_read = true;
    }
}

void DeviceState::host_write(const uint8_t *p, size_t n)
{
    int64_t start = now();
    // On the paced link a write starts no earlier than the end of the previous one.
    if (paced())
        start = std::max(start, host_line_free);
    size_t done = 0;
    while (done < n) {
        size_t run = std::min<size_t>(n - done, size_t(kPacket - frame_fill));
        copy_bytes(frame + frame_fill, p + done, run);
        frame_fill += int(run);
        done += run;
        // A partial frame waits in frame for the next call.
        if (frame_fill < kPacket)
            break;
        frame_fill = 0;
        uint16_t crc = crc16_xmodem(frame, kPacket - 2);
        // Bad frames are dropped with no resync, so the next 140 bytes form the next frame.
        if (frame[0] != 0x55 || frame[138] != uint8_t(crc >> 8) || frame[139] != uint8_t(crc))
            continue;
        // A paced packet arrives when its last byte lands: the second packet of a write starting
        // at 0 arrives at 280 bytes, which is 2800 µs.
        int64_t arrive = paced() ? start + int64_t(done) * kByteUs : start;
        on_packet(frame, arrive);
        // Bytes of this write after the packet are not framed.
        if (unplug_when_read)
            break; // the device is on its way out: nothing after it arrives
    }
    // The line is counted busy for all n bytes, including those not framed.
    if (paced())
        host_line_free = start + int64_t(n) * kByteUs;
}

void DeviceState::deliver()
{
    const int64_t t = now();
    while (!pending.empty()) {
        Segment &s = pending.front();
        if (s.at_us > t)
            break;
        size_t avail = s.data.size();
        // A paced segment is only partly readable: with at_us 1000, time 1255 and 10 µs per byte,
        // 25 bytes are available.
        if (s.us_per_byte)
            avail = std::min<size_t>(avail, size_t((t - s.at_us) / s.us_per_byte));
        if (avail > s.pos) {
            rx.insert(rx.end(), s.data.begin() + s.pos, s.data.begin() + avail);
            s.pos = avail;
        }
        // A partly delivered segment stops the loop, so later segments cannot overtake it.
        if (s.pos < s.data.size())
            break;
        pending.pop_front();
    }
}

size_t DeviceState::take(uint8_t *out, size_t n)
{
    size_t k = std::min(n, readable());
    if (k)
        std::memcpy(out, rx.data() + rx_head, k);
    rx_head += k;
    // Once everything is read the buffer is reset instead of growing.
    if (rx_head == rx.size()) {
        rx.clear();
        rx_head = 0;
    }
    return k;
}

void DeviceState::do_unplug()
{
    // The device loses all unread and queued bytes and any partial frame; open handles stay listed
    // but dead.
    unplugged = true;
    rx.clear();
    rx_head = 0;
    pending.clear();
    frame_fill = 0;
    for (auto &h : handles)
        h.dead = true;
}

void DeviceState::persist()
{
    // Does nothing without a directory or without dirty data.
    if (config.persist_dir.empty() || (!flash_dirty && !save_dirty))
        return;
    std::error_code ec;
    // Errors are ignored here; a failed directory shows up as a failed write below.
    std::filesystem::create_directories(config.persist_dir, ec);
    // Flash is written only for chips and the save only for SRAM.
    if (flash_dirty && chip) {
        if (!write_file_atomic(config.persist_dir + "/flash.bin", image))
            std::fprintf(stderr, "quillow: emulator: cannot write %s/flash.bin\n", config.persist_dir.c_str());
    }
    if (save_dirty && config.save_kind == SaveKind::Sram) {
        if (!write_file_atomic(config.persist_dir + "/save.bin", save))
            std::fprintf(stderr, "quillow: emulator: cannot write %s/save.bin\n", config.persist_dir.c_str());
    }
    // Both flags are cleared whether or not the writes succeeded.
    flash_dirty = save_dirty = false;
}

// ---------------------------------------------------------------------------

const FlashChip *flash_chip(CartKind cart)
{
    for (const auto &c : kChips)
        if (c.cart == cart)
            return &c;
    return nullptr;
}

Device::Device(const Config &config)
    : d(new DeviceState(config))
{
}

Device::~Device()
{
    delete d;
}

const Config &Device::config() const
{
    return d->config;
}

std::vector<uint8_t> Device::rom() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->image;
}

void Device::set_rom(const std::vector<uint8_t> &image)
{
    std::lock_guard<std::mutex> lock(d->m);
    // As in the constructor, the chip is erased and the image's tail fills its top.
    if (d->chip) {
        std::fill(d->image.begin(), d->image.end(), 0xFF);
        size_t n = std::min(image.size(), d->image.size());
        copy_bytes(d->image.data() + d->image.size() - n, image.data() + image.size() - n, n);
        d->flash_dirty = true;
    } else if (d->config.cart == CartKind::Rom && !image.empty()) {
        size_t n = std::min<size_t>(image.size(), kRomSpace);
        d->image.assign(image.end() - n, image.end());
    }
}

void Device::set_footer(const uint8_t footer[16])
{
    std::lock_guard<std::mutex> lock(d->m);
    const size_t size = d->image.size();
    if (!size)
        return;
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t x = kRomSpace - 16 + i;
        // Mirrored images take the footer at their own last bytes; other sizes take it only where
        // it falls inside them.
        if (is_pow2(size))
            d->image[x & (size - 1)] = footer[i];
        else if (x >= kRomSpace - size)
            d->image[x - (kRomSpace - size)] = footer[i];
    }
    if (d->chip)
        d->flash_dirty = true;
}

std::vector<uint8_t> Device::rom_bank(int bank) const
{
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<uint8_t> v(0x10000);
    // Only the low 8 bits of bank count.
    d->read_rom_space(uint32_t(bank & 0xFF) * 0x10000, v.data(), v.size());
    return v;
}

void Device::set_flash_id(const uint8_t id[8])
{
    std::lock_guard<std::mutex> lock(d->m);
    std::memcpy(d->flash_id, id, 8);
}

std::vector<uint8_t> Device::save() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->save;
}

void Device::set_save(const std::vector<uint8_t> &data)
{
    std::lock_guard<std::mutex> lock(d->m);
    // A short input leaves the rest of the save unchanged.
    copy_bytes(d->save.data(), data.data(), std::min(data.size(), d->save.size()));
    d->save_dirty = true;
}

std::vector<uint8_t> Device::save_window(int bank) const
{
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<uint8_t> v(0x10000);
    d->read_save_window(bank & 0xFF, 0, v.data(), v.size());
    return v;
}

int64_t Device::now_ms() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->now() / 1000;
}

void Device::set_now_ms(int64_t ms)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (d->paced())
        d->real_offset_us += ms * 1000 - d->now();
    else
        d->virt_us = ms * 1000;
    d->deliver();
}

void Device::advance_ms(int64_t ms)
{
    std::lock_guard<std::mutex> lock(d->m);
    // Only forward steps count.
    if (ms <= 0)
        return;
    if (d->paced())
        d->real_offset_us += ms * 1000;
    else
        d->virt_us += ms * 1000;
    d->deliver();
}

void Device::set_erase_ms(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->config.erase_ms = ms;
}

int Device::command_count() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->count;
}

void Device::silence_from_command(int k)
{
    std::lock_guard<std::mutex> lock(d->m);
    // 0 turns silencing off.
    d->silence_from = k;
}

void Device::short_reply(int k, int missing)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->short_replies[k] = missing;
}

void Device::stray_byte(uint8_t b)
{
    // The stamp is never later than now, so the byte is readable at once.
    receive_at(now_ms(), std::vector<uint8_t>{b});
}

void Device::receive_at(int64_t at_ms, const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (bytes.empty())
        return;
    d->schedule(Segment{at_ms * 1000, 0, 0, bytes, 0});
    d->deliver();
}

void Device::unplug()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->do_unplug();
}

void Device::plug()
{
    std::lock_guard<std::mutex> lock(d->m);
    // Dead handles stay dead until closed.
    d->unplugged = false;
}

void Device::unplug_after_command(int k)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->unplug_after = k;
}

void Device::fail_call(const std::string &call, int nth)
{
    std::lock_guard<std::mutex> lock(d->m);
    // nth below 1 leaves any earlier setting.
    if (nth >= 1)
        d->failing[call] = nth;
}

void Device::set_pending(DWORD rx, DWORD tx)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->pending_rx = rx;
    d->pending_tx = tx;
}

void Device::set_extra_devices(const std::vector<std::string> &serials)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->extra = serials;
}

std::vector<Device::Command> Device::commands() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->commands;
}

std::vector<std::string> Device::calls() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return std::vector<std::string>(d->calls.begin(), d->calls.end());
}

void Device::clear_log()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->commands.clear();
    d->calls.clear();
}

int Device::open_handles() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return int(d->handles.size());
}

bool Device::link_open()
{
    std::lock_guard<std::mutex> lock(d->m);
    // Any live handle blocks a session; dead ones do not.
    if (d->unplugged || d->link_session)
        return false;
    for (const auto &h : d->handles)
        if (!h.dead)
            return false;
    d->link_session = true;
    d->frame_fill = 0;
    return true;
}

void Device::link_close()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->link_session = false;
    d->persist();
}

bool Device::link_write(const uint8_t *bytes, size_t n)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (d->unplugged || !d->link_session)
        return false;
    // Delivering first lets new immediate replies go straight into rx in order.
    d->deliver();
    d->host_write(bytes, n);
    d->end_of_call();
    return true;
}

long Device::link_read(uint8_t *out, size_t max)
{
    std::lock_guard<std::mutex> lock(d->m);
    // -1 marks a closed or unplugged link.
    if (d->unplugged || !d->link_session)
        return -1;
    d->deliver();
    long got = long(d->take(out, max));
    d->end_of_call();
    return got;
}

bool Device::plugged() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return !d->unplugged;
}

// ---------------------------------------------------------------------------
// The D2XX backend.

namespace {

// When set, this is used in preference to the device built from the environment.
std::atomic<Device *> installed{nullptr};
std::mutex env_mutex;
Device *env_device = nullptr; // the process's device from QUILLOW_EMULATOR, kept until exit

Device *current()
{
    // The acquire load pairs with the release store in install.
    if (Device *dev = installed.load(std::memory_order_acquire))
        return dev;
    std::lock_guard<std::mutex> lock(env_mutex);
    return env_device;
}

// Runs op on the device and handle, with the common checks: logging, injected
// failures, stale handles, unplugged device.
template <class F> FT_STATUS with_handle(const char *name, FT_HANDLE h, F &&op)
{
    Device *dev = current();
    if (!dev)
        return FT_INVALID_HANDLE;
    DeviceState *s = dev->state();
    std::unique_lock<std::mutex> lock(s->m);
    // Injected failures are checked and logged before the handle, so they hit even a bad handle.
    if (s->call_fails(name))
        return FT_IO_ERROR;
    Handle *handle = s->find(h);
    if (!handle)
        return FT_INVALID_HANDLE;
    // A handle made dead by an unplug keeps failing until it is closed.
    if (handle->dead || s->unplugged)
        return FT_IO_ERROR;
    // op receives the lock so FT_Read can release it while sleeping.
    FT_STATUS status = op(s, handle, lock);
    // May unplug the device once an armed answer has been read.
    s->end_of_call();
    return status;
}

FT_STATUS b_open(int index, FT_HANDLE *out)
{
    *out = nullptr;
    Device *dev = current();
    if (!dev)
        return FT_DEVICE_NOT_FOUND;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_Open"))
        return FT_IO_ERROR;
    // Only index 0 exists, and only while plugged.
    if (index != 0 || s->unplugged)
        return FT_DEVICE_NOT_FOUND;
    if (s->link_session)
        return FT_DEVICE_NOT_OPENED; // in use
    // Only one live opener at a time; dead handles do not count.
    for (const auto &h : s->handles)
        if (!h.dead)
            return FT_DEVICE_NOT_OPENED; // in use
    Handle h{next_token.fetch_add(0x10), 0, s->pending_tx, false};
    s->handles.push_back(h);
    // Drops any partial frame left from before.
    s->frame_fill = 0;
    if (s->pending_rx) {
        // pending_rx zero bytes are readable right after opening.
        s->schedule(Segment{s->now(), 0, 0, std::vector<uint8_t>(s->pending_rx, 0x00), 0});
        s->deliver();
    }
    s->pending_rx = s->pending_tx = 0;
    *out = reinterpret_cast<FT_HANDLE>(h.token);
    return FT_OK;
}

FT_STATUS b_close(FT_HANDLE h)
{
    Device *dev = current();
    if (!dev)
        return FT_INVALID_HANDLE;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_Close"))
        return FT_IO_ERROR;
    Handle *handle = s->find(h);
    if (!handle)
        return FT_INVALID_HANDLE;
    // Closing needs no live device, which is how dead handles are removed after an unplug.
    s->handles.erase(s->handles.begin() + (handle - s->handles.data()));
    s->persist();
    return FT_OK;
}

FT_STATUS b_read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got)
{
    *got = 0;
    return with_handle("FT_Read", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &lock) {
        uint8_t *out = static_cast<uint8_t *>(buffer);
        // The deadline is fixed at entry from the handle's read timeout.
        const int64_t deadline = s->now() + int64_t(handle->read_timeout_ms) * 1000;
        size_t done = 0;
        for (;;) {
            s->deliver();
            done += s->take(out + done, n - done);
            if (done == n)
                break;
            int64_t t = s->now();
            if (t >= deadline)
                break;
            if (!s->paced()) {
                // Nothing more now: the clock jumps to the next arrival or the deadline.
                int64_t next = s->pending.empty() ? deadline : std::min(deadline, s->pending.front().at_us);
                // The virtual clock jumps instead of sleeping: with a 500 ms timeout and the next
                // arrival 2 ms away, time moves 2 ms and the loop reads again.
                s->virt_us = std::max(t, next);
                continue;
            }
            int64_t wake = deadline;
            if (!s->pending.empty()) {
                const Segment &seg = s->pending.front();
                size_t want = std::min(seg.data.size(), seg.pos + (n - done));
                // Wakes when enough bytes of the front segment should have landed, at least 100 µs
                // from now and no later than the deadline.
                wake = std::min(wake, std::max(seg.at_us + int64_t(want) * seg.us_per_byte, t + 100));
            }
            uintptr_t token = handle->token;
            // The lock is released while sleeping so other threads can reach the device.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(wake - t));
            lock.lock();
            // The handle is looked up again because the handles vector may have changed. An unplug
            // or close during the sleep ends the read with FT_IO_ERROR and the bytes read so far.
            handle = s->find(reinterpret_cast<FT_HANDLE>(token));
            if (!handle || handle->dead || s->unplugged) {
                *got = DWORD(done);
                return FT_STATUS(FT_IO_ERROR);
            }
        }
        *got = DWORD(done);
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *written)
{
    *written = 0;
    // Reports all n bytes as written.
    return with_handle("FT_Write", h, [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
        s->deliver();
        s->host_write(static_cast<const uint8_t *>(buffer), n);
        *written = n;
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_set_baud_rate(FT_HANDLE h, ULONG baud)
{
    return with_handle("FT_SetBaudRate", h, [&](DeviceState *, Handle *, std::unique_lock<std::mutex> &) {
        // Only 0 is rejected; the rate is not stored, and timing stays at kByteUs.
        return baud ? FT_STATUS(FT_OK) : FT_STATUS(FT_INVALID_BAUD_RATE);
    });
}

FT_STATUS b_set_data_characteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR)
{
    return with_handle("FT_SetDataCharacteristics", h,
                       [&](DeviceState *, Handle *, std::unique_lock<std::mutex> &) { return FT_STATUS(FT_OK); });
}

FT_STATUS b_set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG)
{
    return with_handle("FT_SetTimeouts", h, [&](DeviceState *, Handle *handle, std::unique_lock<std::mutex> &) {
        // The write timeout is ignored.
        handle->read_timeout_ms = read_ms;
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_set_latency_timer(FT_HANDLE h, UCHAR)
{
    return with_handle("FT_SetLatencyTimer", h,
                       [&](DeviceState *, Handle *, std::unique_lock<std::mutex> &) { return FT_STATUS(FT_OK); });
}

FT_STATUS b_get_queue_status(FT_HANDLE h, DWORD *rx)
{
    *rx = 0;
    return with_handle("FT_GetQueueStatus", h, [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
        s->deliver();
        *rx = DWORD(s->readable());
        // Only an empty queue on the virtual clock lets time pass.
        if (!*rx && !s->paced()) {
            // A poll of an empty queue lets a little virtual time pass, so
            // that loops polling against the seconds clock come to an end.
            int64_t step = kPollStepUs;
            // The step is limited so the clock does not pass the next arrival.
            if (!s->pending.empty() && s->pending.front().at_us > s->virt_us)
                step = std::min(step, s->pending.front().at_us - s->virt_us);
            s->virt_us += step;
            s->deliver();
        }
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_get_status(FT_HANDLE h, DWORD *rx, DWORD *tx, DWORD *event)
{
    *rx = *tx = *event = 0;
    return with_handle("FT_GetStatus", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &) {
        s->deliver();
        *rx = DWORD(s->readable());
        *tx = handle->tx_waiting;
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_purge(FT_HANDLE h, ULONG mask)
{
    return with_handle("FT_Purge", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &) {
        if (mask & FT_PURGE_RX) {
            // Due bytes are delivered first so they are discarded too; later pending ones survive.
            s->deliver();
            s->rx.clear();
            s->rx_head = 0;
        }
        // Also drops any partial frame.
        if (mask & FT_PURGE_TX) {
            handle->tx_waiting = 0;
            s->frame_fill = 0;
        }
        return FT_STATUS(FT_OK);
    });
}

// The serials listed: this device (when plugged), then the extra ones.
std::vector<std::string> listed(DeviceState *s)
{
    std::vector<std::string> v;
    // An unplugged device is left out of the list, but the extra serials remain.
    if (!s->unplugged)
        v.push_back(s->config.serial);
    v.insert(v.end(), s->extra.begin(), s->extra.end());
    return v;
}

FT_STATUS b_create_device_info_list(DWORD *count)
{
    *count = 0;
    Device *dev = current();
    if (!dev)
        return FT_OK;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_CreateDeviceInfoList"))
        return FT_IO_ERROR;
    *count = DWORD(listed(s).size());
    return FT_OK;
}

FT_STATUS b_get_device_info_list(FT_DEVICE_LIST_INFO_NODE *nodes, DWORD *count)
{
    // On entry *count is the room in nodes; on return it is the full number of devices, which may
    // be larger.
    DWORD room = *count;
    *count = 0;
    Device *dev = current();
    if (!dev)
        return FT_OK;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_GetDeviceInfoList"))
        return FT_IO_ERROR;
    std::vector<std::string> serials = listed(s);
    for (DWORD i = 0; i < room && i < serials.size(); ++i) {
        FT_DEVICE_LIST_INFO_NODE &node = nodes[i];
        std::memset(&node, 0, sizeof node);
        // Only entry 0 can be this device, and only while plugged.
        bool self = i == 0 && !s->unplugged;
        node.Flags = self && !s->handles.empty() ? 1 : 0;
        node.Type = 5;
        node.ID = 0x04036001;
        node.LocId = 0x11 + i;
        // memset zeroed the node, so copying at most size - 1 bytes leaves each string terminated.
        std::strncpy(node.SerialNumber, serials[i].c_str(), sizeof node.SerialNumber - 1);
        std::strncpy(node.Description, "FT232R USB UART", sizeof node.Description - 1);
        node.ftHandle = self && !s->handles.empty() ? reinterpret_cast<FT_HANDLE>(s->handles[0].token) : nullptr;
    }
    *count = DWORD(serials.size());
    return FT_OK;
}

long b_seconds()
{
    Device *dev = current();
    // Without a device, or on the paced link, this is wall-clock time.
    if (!dev || dev->config().link == LinkMode::Paced)
        return long(std::time(nullptr));
    return kEpoch + long(dev->now_ms() / 1000);
}

void b_sleep(DWORD ms)
{
    Device *dev = current();
    if (!dev || dev->config().link == LinkMode::Paced) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // On the virtual clock a sleep advances time instantly.
    dev->advance_ms(ms);
}

const D2xxBackend emulator_backend = {
    "emulator",
    b_open,
    b_close,
    b_read,
    b_write,
    b_set_baud_rate,
    b_set_data_characteristics,
    b_set_timeouts,
    b_set_latency_timer,
    b_get_queue_status,
    b_get_status,
    b_purge,
    b_create_device_info_list,
    b_get_device_info_list,
    b_seconds,
    b_sleep,
};

} // namespace

void install(Device *device)
{
    // The release store publishes the device before the backend is switched over.
    installed.store(device, std::memory_order_release);
    d2xx_set_backend(&emulator_backend);
}

void uninstall()
{
    installed.store(nullptr, std::memory_order_release);
    d2xx_set_backend(nullptr);
}

const D2xxBackend *backend()
{
    return &emulator_backend;
}

const D2xxBackend *backend_from_env(const char *text)
{
    Config config;
    std::string error;
    Device *dev = nullptr;
    // A parse failure leaves no device, yet the backend is still returned, so calls then report no
    // device.
    if (parse_config(text ? text : "", &config, &error))
        dev = new Device(config);
    else
        std::fprintf(stderr, "quillow: QUILLOW_EMULATOR: %s\n", error.c_str());
    std::lock_guard<std::mutex> lock(env_mutex);
    env_device = dev; // never freed: the process's reader lives until exit
    return &emulator_backend;
}

} // namespace emu
