// The cartridge bus: ROM space with the mask ROM or the flash chip, the save
// memory, the bank registers and their persistence.
#include "device_state.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace emu {

namespace {

// Each entry gives the cart kind, a name, the eight bytes read back in ID mode, the capacity in
// bytes and one further value.
const FlashChip kChips[] = {
    {CartKind::WonderWitch, "WonderWitch", {0x04, 0x04, 0x0C, 0x0C, 0x00, 0x00, 0x01, 0x01}, 0x80000, 0x88},
    {CartKind::Hollisk64, "Hollisk 64 Mbit", {0x20, 0x20, 0xFD, 0xFD, 0x00, 0x00, 0x00, 0x00}, 0x800000, 0x8A},
    {CartKind::HolliskV3, "Hollisk V3", {0x20, 0x20, 0x56, 0x56, 0x00, 0x00, 0x00, 0x00}, 0x400000, 0x88},
    {CartKind::HolliskV3Demo, "Hollisk V3 Demo", {0xC2, 0xC2, 0xA8, 0xA8, 0x00, 0x00, 0x00, 0x00}, 0x400000, 0x88},
};

// Deterministic filler for the sample ROM and save memory.
void fill_random(std::vector<uint8_t> &v, uint32_t seed)
{
    // This is an xorshift32 generator. A zero state would stay zero forever, so seed 0 becomes 1.
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < v.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each output byte is bits 11 to 18 of the state after one step.
        v[i] = uint8_t(x >> 11);
    }
}

// Maps each exact ROM size to the one-byte code written into the generated footer; any other size
// gives 0.
uint8_t rom_code(uint32_t size)
{
    switch (size) {
    case 0x40000: return 1;
    case 0x80000: return 2;
    case 0x100000: return 3;
    case 0x200000: return 4;
    case 0x300000: return 5;
    case 0x400000: return 6;
    case 0x600000: return 7;
    case 0x800000: return 8;
    case 0x1000000: return 9;
    default: return 0;
    }
}

// SRAM and EEPROM sizes have separate code sets. A size missing from the set, or any other save
// kind, gives 0.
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

// Reads the whole file. On an open or read error, *out is left untouched.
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
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok)
        *out = std::move(data);
    return ok;
}

// The data goes to path + ".tmp", which is renamed onto path only when the write and the close
// both succeed. A failure leaves the file at path as it was and removes the temporary.
bool write_file_atomic(const std::string &path, const std::vector<uint8_t> &data)
{
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fclose(f) == 0) && ok;
    if (ok)
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(tmp.c_str());
    return ok;
}

} // namespace

// A linear search of kChips; Rom, None and any kind without an entry give nullptr.
const FlashChip *flash_chip(CartKind cart)
{
    for (const auto &c : kChips)
        if (c.cart == cart)
            return &c;
    return nullptr;
}

DeviceState::DeviceState(const Config &c)
    : config(c)
{
    derive_key();
    // A flash cart's image starts fully erased (0xFF) at the chip's capacity.
    chip = flash_chip(c.cart);
    if (chip) {
        std::memcpy(flash_id, chip->id, 8);
        image.assign(chip->capacity, 0xFF);
        std::vector<uint8_t> rom;
        if (!c.rom_path.empty()) {
            if (read_file(c.rom_path, &rom)) {
                size_t n = std::min(rom.size(), image.size());
                // The ROM file is right-aligned in the image, and a larger file keeps only its
                // last bytes. For example, a 0x100000-byte file in a 0x400000 chip lands at offset
                // 0x300000.
                copy_bytes(image.data() + image.size() - n, rom.data() + rom.size() - n, n);
            } else {
                std::fprintf(stderr, "quillow: emulator: cannot read %s\n", c.rom_path.c_str());
            }
        }
        if (!c.persist_dir.empty()) {
            std::vector<uint8_t> stored;
            // Applied after the ROM file, so a stored flash.bin wins from offset 0 for as many
            // bytes as it holds.
            if (read_file(c.persist_dir + "/flash.bin", &stored))
                copy_bytes(image.data(), stored.data(), std::min(stored.size(), image.size()));
        }
    } else if (c.cart == CartKind::Rom) {
        bool loaded = false;
        if (!c.rom_path.empty()) {
            // A file counts only if it is non-empty and no larger than kRomSpace; otherwise a
            // sample image is generated.
            loaded = read_file(c.rom_path, &image) && !image.empty() && image.size() <= kRomSpace;
            if (!loaded)
                std::fprintf(stderr, "quillow: emulator: cannot read %s\n", c.rom_path.c_str());
        }
        if (!loaded) {
            // A rom_size of 0, or one above kRomSpace, falls back to 0x80000.
            uint32_t size = c.rom_size && c.rom_size <= kRomSpace ? c.rom_size : 0x80000;
            image.assign(size, 0);
            // The seed depends on the size, so a given size yields the same bytes on every run.
            fill_random(image, 0x51A7u + size);
            // The last 16 bytes become a footer: fixed bytes, the size code at offset 10, the save
            // code at offset 11 and a checksum at offsets 14 and 15.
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
                uint32_t sum = 0;
                // Every byte except the last two is summed, so the checksum does not include
                // itself. Its low 16 bits are stored low byte first.
                for (size_t i = 0; i + 2 < size; ++i)
                    sum += image[i];
                f[14] = uint8_t(sum);
                f[15] = uint8_t(sum >> 8);
            }
        }
    }

    if (c.save_kind != SaveKind::None && c.save_bytes) {
        // Save memory starts as deterministic filler. persist_dir/save.bin takes priority over
        // save_file.
        save.assign(c.save_bytes, 0);
        fill_random(save, 0x5A5Eu + c.save_bytes);
        std::vector<uint8_t> initial;
        bool have = false;
        if (!c.persist_dir.empty())
            have = read_file(c.persist_dir + "/save.bin", &initial);
        if (!have && !c.save_file.empty()) {
            have = read_file(c.save_file, &initial);
            if (!have)
                std::fprintf(stderr, "quillow: emulator: cannot read %s\n", c.save_file.c_str());
        }
        if (have) {
            // A loaded file fills from offset 0 and the rest is 0xFF, so a 0x2000-byte file in
            // 0x8000 bytes of SRAM leaves the last 0x6000 bytes at 0xFF.
            std::fill(save.begin(), save.end(), 0xFF);
            copy_bytes(save.data(), initial.data(), std::min(initial.size(), save.size()));
        }
    }
}

// ROM space offset x (24 bits) onward.
void DeviceState::read_rom_space(uint32_t x, uint8_t *out, size_t n) const
{
    if (image.empty()) {
        std::memset(out, 0xFF, n);
        return;
    }
    // In ID mode, reads return the chip's ID bytes, picked by the low three bits of the chip
    // offset, whatever the image holds.
    if (chip && id_mode) {
        for (size_t i = 0; i < n; ++i)
            out[i] = flash_id[chip_offset((x + uint32_t(i)) & (kRomSpace - 1)) & 7];
        return;
    }
    const size_t size = image.size();
    while (n) {
        // Wrapping on each chunk means a read that runs past the end of ROM space continues at
        // offset 0.
        x &= kRomSpace - 1;
        size_t run;
        // A power-of-two image repeats across ROM space, so with a 0x80000 image, offset 0x80010
        // reads image[0x10].
        if (is_pow2(size)) {
            size_t at = x & (size - 1);
            run = std::min(n, size - at);
            std::memcpy(out, image.data() + at, run);
        } else {
            // Any other size sits at the top of ROM space, and everything below base reads as
            // 0xFF. For a 0x300000 image, base is kRomSpace - 0x300000.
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

// Each bank is a 0x10000-byte window, and the position wraps modulo the save size. With 0x8000
// bytes of SRAM, bank 1 offset 0x10 gives 0x10010 % 0x8000 = 0x10.
void DeviceState::read_save_window(int bank, uint32_t o, uint8_t *out, size_t n) const
{
    // No cart, EEPROM or no save memory at all reads as 0xFF.
    if (config.cart == CartKind::None || config.save_kind != SaveKind::Sram || save.empty()) {
        std::memset(out, 0xFF, n);
        return;
    }
    size_t at = (size_t(bank) * 0x10000 + o) % save.size();
    while (n) {
        size_t run = std::min(n, save.size() - at);
        std::memcpy(out, save.data() + at, run);
        out += run;
        n -= run;
        // After wrapping, copying continues from the start of save memory.
        at = 0;
    }
}

// The ROM space offset that a ROM window or the linear area maps addr to.
bool DeviceState::rom_offset_of(uint32_t addr, uint32_t *x) const
{
    // Regions 2 and 3 use regs[2] and regs[3] as 64 KiB bank numbers. Regions 4 and up are linear,
    // with regs[0] supplying the bits from 20 up. For example, regs[0] = 3 and addr 0x40000 give
    // 0x340000 before the mask. Regions 0 and 1 are not ROM.
    uint32_t region = addr >> 16;
    if (region == 2 || region == 3)
        *x = uint32_t(regs[region]) * 0x10000 + (addr & 0xFFFF);
    else if (region >= 4)
        *x = ((uint32_t(regs[0]) << 20) | addr) & (kRomSpace - 1);
    else
        return false;
    return true;
}

void DeviceState::read_bus(uint32_t addr, uint8_t *out, size_t n) const
{
    while (n) {
        addr &= 0xFFFFF;
        // Chunks stop at 64 KiB boundaries because each region maps separately, and the address
        // wraps at 20 bits.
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

// The sequence 0xAA at 0xAAA, 0x55 at 0x554, 0x90 at 0xAAA enters ID mode, and 0xF0 at any offset
// leaves it. Offsets are compared after chip_offset.
void DeviceState::flash_cycle(uint32_t x, uint8_t v)
{
    uint32_t off = chip_offset(x);
    if (v == 0xF0) {
        id_mode = false;
        unlock = 0;
        return;
    }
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

// Region 1 writes go to SRAM with the same wrap as reads. ROM-mapped writes only feed flash_cycle
// on flash carts and never change the image. Writes to other regions, or to a mask ROM, are
// dropped.
void DeviceState::write_bus(uint32_t addr, uint8_t v)
{
    addr &= 0xFFFFF;
    if (config.cart == CartKind::None)
        return;
    uint32_t x;
    if ((addr >> 16) == 1) {
        if (config.save_kind == SaveKind::Sram && !save.empty()) {
            save[(size_t(regs[1]) * 0x10000 + (addr & 0xFFFF)) % save.size()] = v;
            save_dirty = true;
        }
    } else if (chip && rom_offset_of(addr, &x)) {
        flash_cycle(x, v);
    }
}

void DeviceState::persist()
{
    // Nothing is written without a persist directory or unsaved changes.
    if (config.persist_dir.empty() || (!flash_dirty && !save_dirty))
        return;
    std::error_code ec;
    std::filesystem::create_directories(config.persist_dir, ec);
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

bool DeviceState::flash_write_lands()
{
    // Attempts are numbered from 1, and the counter advances even for attempts that fail. With
    // fail_writes_from 3 and fail_writes_count 2, the third and fourth attempts fail.
    ++flash_writes;
    return !(fail_writes_count && flash_writes >= fail_writes_from
             && flash_writes < fail_writes_from + fail_writes_count);
}

bool DeviceState::program_flash(uint32_t x, const uint8_t *data, size_t n)
{
    if (!flash_write_lands())
        return false;
    for (size_t i = 0; i < n; ++i)
        image[chip_offset((x + uint32_t(i)) & (kRomSpace - 1))] &= data[i];
    flash_dirty = true;
    return true;
}

void DeviceState::erase_chip()
{
    std::fill(image.begin(), image.end(), 0xFF);
    id_mode = false;
    unlock = 0;
    flash_dirty = true;
}

} // namespace emu
