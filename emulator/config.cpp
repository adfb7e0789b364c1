// The emulator's settings text: "key=value,key=value".
#include <cstdio>
#include <cstring>

#include "emulator.h"

namespace emu {

namespace {

std::string trim(const std::string &s)
{
    // Only spaces and tabs are trimmed; an all-blank string gives an empty one.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Decimal, or hexadecimal after 0x; at most 32 bits.
bool parse_number(const std::string &s, bool allow_hex, uint32_t *out)
{
    uint64_t v = 0;
    size_t i = 0;
    int base = 10;
    if (allow_hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= s.size())
        return false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * base + digit;
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *out = uint32_t(v);
    return true;
}

// Size of a readable regular file, or -1.
long long readable_size(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    long long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::fclose(f);
    return size;
}

bool one_of(uint32_t v, std::initializer_list<uint32_t> list)
{
    for (uint32_t x : list)
        if (v == x)
            return true;
    return false;
}

std::string got(const std::string &v)
{
    return ", got \"" + v + "\"";
}

// Checks one value and stores it in *c. On failure, *error reads "key: reason" and, for most keys,
// quotes the offending value.
bool apply(const std::string &key, const std::string &value, Config *c, std::string *error)
{
    auto fail = [&](const std::string &what) {
        *error = key + ": " + what;
        return false;
    };
    if (key == "firmware") {
        uint32_t v;
        // "0x" is prepended to reuse the hex parser, so "01a3" becomes 0x01A3. The length check
        // alone rules out a value that carries its own prefix.
        if (value.size() != 4 || !parse_number("0x" + value, true, &v))
            return fail("expected four hex digits" + got(value));
        c->firmware = uint16_t(v);
    } else if (key == "serial") {
        if (value.size() > 15)
            return fail("expected at most 15 characters" + got(value));
        c->serial = value;
    } else if (key == "cart") {
        static const struct { const char *name; CartKind kind; } carts[] = {
            {"rom", CartKind::Rom},
            {"wonderwitch", CartKind::WonderWitch},
            {"hollisk64", CartKind::Hollisk64},
            {"hollisk-v3", CartKind::HolliskV3},
            {"hollisk-v3-demo", CartKind::HolliskV3Demo},
            {"none", CartKind::None},
        };
        for (const auto &cart : carts) {
            if (value == cart.name) {
                c->cart = cart.kind;
                return true;
            }
        }
        return fail("expected rom, wonderwitch, hollisk64, hollisk-v3, hollisk-v3-demo or none" + got(value));
    } else if (key == "rom") {
        // The ROM file is only checked for readability and size here; DeviceState reads it later.
        long long size = readable_size(value);
        if (size < 0)
            return fail("cannot read the file" + got(value));
        if (size < 1 || size > 0x1000000)
            return fail("expected a file of 1 byte to 16 MiB" + got(value));
        c->rom_path = value;
    } else if (key == "rom_size") {
        uint32_t v;
        if (!parse_number(value, true, &v)
            || !one_of(v, {0x80000, 0x100000, 0x200000, 0x400000, 0x800000, 0x1000000}))
            return fail("expected 0x80000, 0x100000, 0x200000, 0x400000, 0x800000 or 0x1000000" + got(value));
        c->rom_size = v;
    } else if (key == "save") {
        uint32_t v;
        if (value == "none") {
            c->save_kind = SaveKind::None;
            c->save_bytes = 0;
        } else if (value.compare(0, 5, "sram:") == 0) {
            // SRAM accepts the three EEPROM sizes as well as its own.
            if (!parse_number(value.substr(5), true, &v)
                || !one_of(v, {128, 1024, 2048, 0x2000, 0x8000, 0x20000, 0x40000, 0x80000}))
                return fail("expected an SRAM size of 128, 1024, 2048, 8192, 32768, 131072, 262144 or 524288 bytes"
                            + got(value));
            c->save_kind = SaveKind::Sram;
            c->save_bytes = v;
        } else if (value.compare(0, 7, "eeprom:") == 0) {
            if (!parse_number(value.substr(7), true, &v) || !one_of(v, {128, 1024, 2048}))
                return fail("expected an EEPROM size of 128, 1024 or 2048 bytes" + got(value));
            c->save_kind = SaveKind::Eeprom;
            c->save_bytes = v;
        } else {
            return fail("expected none, sram:BYTES or eeprom:BYTES" + got(value));
        }
    } else if (key == "save_file") {
        if (readable_size(value) < 0)
            return fail("cannot read the file" + got(value));
        c->save_file = value;
    } else if (key == "persist") {
        if (value.empty())
            return fail("expected a directory" + got(value));
        c->persist_dir = value;
    } else if (key == "link") {
        if (value == "instant")
            c->link = LinkMode::Instant;
        else if (value == "paced")
            c->link = LinkMode::Paced;
        else
            return fail("expected instant or paced" + got(value));
    } else if (key == "erase_ms") {
        uint32_t v;
        // Decimal only: a 0x prefix is rejected.
        if (!parse_number(value, false, &v))
            return fail("expected a number of milliseconds" + got(value));
        c->erase_ms = v;
    } else {
        *error = key + ": unknown key";
        return false;
    }
    return true;
}

} // namespace

// Parsing works on a copy, so any error leaves *config unchanged. Keys that are not given keep
// their old values, and a key given twice takes its last value. Empty items are skipped, so
// "cart=rom,,link=paced," is accepted. Values cannot contain commas.
bool parse_config(const std::string &text, Config *config, std::string *error)
{
    std::string dummy;
    if (!error)
        error = &dummy;
    Config c = *config;
    size_t pos = 0;
    // Using <= lets the text after the last comma be handled too; pos = size + 1 then ends the
    // loop.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string item = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (item.empty())
            continue;
        // The split is at the first '=', so a value may itself contain '='.
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = item + ": expected key=value";
            return false;
        }
        if (!apply(trim(item.substr(0, eq)), trim(item.substr(eq + 1)), &c, error))
            return false;
    }
    *config = c;
    return true;
}

} // namespace emu
