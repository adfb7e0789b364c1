// The emulated reader: a model of the device with a cartridge inserted that
// answers the 140-byte protocol byte for byte, behind the D2XX calls.
// The program uses it when QUILLOW_EMULATOR is set; tests drive it through
// this API (install a Device, inject faults, read back what the host did).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d2xx_backend.h"

namespace emu {

enum class CartKind { Rom, WonderWitch, Hollisk64, HolliskV3, HolliskV3Demo, None };
enum class SaveKind { None, Sram, Eeprom };
enum class LinkMode { Instant, Paced };

// Settings of QUILLOW_EMULATOR ("key=value,key=value").
struct Config {
    uint16_t firmware = 0x0320;     // firmware=HHHH: four version digits as hex nibbles
    std::string serial = "QW320001"; // serial=TEXT: the device's serial number (key source)
    CartKind cart = CartKind::Rom;  // cart=rom|wonderwitch|hollisk64|hollisk-v3|hollisk-v3-demo|none
    std::string rom_path;           // rom=PATH: image placed at the top of the ROM space
    uint32_t rom_size = 0x80000;    // rom_size=BYTES: size of the generated sample ROM
    SaveKind save_kind = SaveKind::Sram; // save=none|sram:BYTES|eeprom:BYTES
    uint32_t save_bytes = 0x8000;
    std::string save_file;          // save_file=PATH: initial save contents
    std::string persist_dir;        // persist=DIR: flash and save survive between runs
    LinkMode link = LinkMode::Instant; // link=instant|paced
    uint32_t erase_ms = 4000;       // erase_ms=N: how long a chip erase takes
};

// Parses the settings text into *config (starting from its current values).
// A malformed value or an unknown key gives false and a message naming the key.
bool parse_config(const std::string &text, Config *config, std::string *error);

// The flash chips of the flash cartridges.
struct FlashChip {
    CartKind cart;
    const char *name;
    uint8_t id[8];          // what the identification cycles return at offsets 0..7
    uint32_t capacity;      // bytes
    uint8_t write_command;  // the block-write command the chip programs with (0x88 or 0x8A)
};
// nullptr for a mask-ROM cartridge or an empty slot.
const FlashChip *flash_chip(CartKind cart);

class DeviceState;

// One reader with one cartridge, behind FT_Open(0). Link behaviour:
// - one handle at a time: FT_Open while a handle is open gives
//   FT_DEVICE_NOT_OPENED; a closed or foreign handle gives FT_INVALID_HANDLE;
// - FT_Read returns when the bytes have arrived or the read time-out of
//   FT_SetTimeouts has passed (0, the default, returns what is there);
// - instant link: no real waiting; a read that lacks bytes moves the virtual
//   clock to the next arrival or to its deadline, and a FT_GetQueueStatus
//   that finds the queue empty lets up to 1 ms of virtual time pass, so that
//   loops polling against FTX_Seconds() end;
// - paced link: replies arrive at 1,000,000 baud on the real clock;
// - written bytes are cut into 140-byte packets, starting afresh at each
//   FT_Open and at FT_Purge of the transmit side; a packet with a wrong start
//   byte or CRC is dropped unseen; unknown commands go unanswered.
// Thread-safe: one mutex, never held while sleeping.

class Device {
public:
    explicit Device(const Config &config = Config());
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const Config &config() const;

    // Cartridge ROM: the mask ROM image, or the whole flash chip (capacity bytes).
    std::vector<uint8_t> rom() const;
    void set_rom(const std::vector<uint8_t> &image);
    // The 16 bytes at bus address 0xFFFF0 (the end of the ROM space).
    void set_footer(const uint8_t footer[16]);
    // What the ROM window shows while the bank register holds bank (0..255).
    std::vector<uint8_t> rom_bank(int bank) const;
    // Replaces the identification bytes of the flash chip.
    void set_flash_id(const uint8_t id[8]);

    // Save memory (SRAM or EEPROM contents).
    std::vector<uint8_t> save() const;
    void set_save(const std::vector<uint8_t> &data);
    // What the 64 KiB save window shows while the save bank register holds bank.
    std::vector<uint8_t> save_window(int bank) const;

    // Virtual clock, in milliseconds (instant link). The seconds clock of the
    // link reads it as whole seconds.
    int64_t now_ms() const;
    void set_now_ms(int64_t ms);
    void advance_ms(int64_t ms);
    void set_erase_ms(uint32_t ms);

    // Faults. Commands are the valid packets received, numbered from 1.
    int command_count() const;
    void silence_from_command(int k);        // command k and all later ones get no reply and do nothing
    void short_reply(int k, int missing);    // the reply to command k lacks its last `missing` bytes
    void stray_byte(uint8_t b);              // a byte nobody asked for, waiting now
    void receive_at(int64_t at_ms, const std::vector<uint8_t> &bytes); // bytes that arrive at a virtual time
    void unplug();                           // gone: FT_Open fails, open handles fail with FT_IO_ERROR
    void plug();
    void unplug_after_command(int k);        // gone right after answering command k
    void fail_call(const std::string &call, int nth = 1); // the nth later call of e.g. "FT_SetTimeouts" fails
    void set_pending(DWORD rx, DWORD tx);    // bytes FT_GetStatus reports at the next open
    void set_extra_devices(const std::vector<std::string> &serials); // further FTDI devices in the list

    // What the host did.
    struct Command {
        uint8_t bytes[140];
        int64_t at_ms;
    };
    std::vector<Command> commands() const;   // every valid packet, in order
    std::vector<std::string> calls() const;  // every FT_* call by name, in order
    void clear_log();
    int open_handles() const;

    // Byte-level link, for a transport model that carries the reader's bytes
    // itself instead of going through the FT_* calls. One session at a time,
    // like one open handle: link_open fails while unplugged or while an FT_*
    // handle is open, and restarts the packet framing.
    bool link_open();
    void link_close();                               // persists as FT_Close does
    bool link_write(const uint8_t *bytes, size_t n); // false once unplugged
    // Bytes that have arrived by now (no waiting; an instant link's virtual
    // clock does not move); -1 once unplugged.
    long link_read(uint8_t *out, size_t max);
    bool plugged() const;

    DeviceState *state() const { return d; }

private:
    DeviceState *d;
};

// Makes every FT_* call reach this device, until uninstall(). The device
// must outlive its installation.
void install(Device *device);
void uninstall();

// The backend over the installed device.
const D2xxBackend *backend();
// The backend for QUILLOW_EMULATOR: builds the process's device from the
// text; a malformed text prints the message to stderr and yields a backend
// with no device attached.
const D2xxBackend *backend_from_env(const char *text);

} // namespace emu
