// The emulated reader: a model of the device with a cartridge inserted that
// answers its protocol byte for byte, behind the D2XX calls: the 140-byte
// protocol of the 3.x firmware, or the 72-byte protocol when the configured
// firmware is below 02.00 (e.g. firmware=0119).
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
    uint16_t firmware = 0x0320;     // firmware=HHHH: four version digits as hex nibbles;
                                    // below 0200 the reader speaks the 72-byte protocol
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
// - paced link: bytes move both ways on the real clock at the baud rate of
//   the last FT_SetBaudRate (1,000,000 before any; it stays set across
//   FT_Close and FT_Open, as on the chip), 10 bits per byte;
// - written bytes are cut into packets of the firmware's protocol (140 or
//   72 bytes), starting afresh at each FT_Open, at FT_Purge of the transmit
//   side and at link_open; a packet with a start byte other than 0x55 or a
//   wrong CRC is dropped unseen (not logged, not counted); unknown commands
//   go unanswered.
// Thread-safe: one mutex, never held while sleeping.
//
// The 140-byte protocol: start byte 0x55, command, 24-bit address and
// 24-bit length (least significant byte first), 128 payload bytes from
// byte 10, CRC-16/XMODEM over bytes 0..137 in 138,139 (high byte first);
// replies are raw bytes.
//
// The 72-byte protocol: start byte 0x55, command, fields in bytes 2..69,
// CRC-16/XMODEM over bytes 0..69 in 70,71 (high byte first). Addresses are
// 24 bits and counts 16 bits, most significant byte first. A reply is one
// status byte (0xAA acknowledge, 0x0F refused) or 72-byte packets with 0x55
// in byte 0 and the CRC stamped. Commands:
// - CMD72_SESSION 0x09: 0xAA.
// - CMD72_IDENTIFY 0x04: one packet: byte 1 0x04, bytes 3,4 the firmware
//   digits (firmware=0119 gives 0x01 0x19), bytes 11..20 the cartridge
//   footer's bytes 6..15.
// - CMD72_SET_REGISTER 0x0A: bytes 3..5 a register address 0x0C0000..
//   0x0C0003 (0x0C0002 ROM bank, 0x0C0001 save bank), byte 6 the value: 0xAA.
// - CMD72_READ_ROM 0x06 / CMD72_READ_SAVE 0x0B: bytes 3..5 the window's bus
//   address (0x020000 ROM window, 0x010000 save window), bytes 6,7 the packet
//   count (at most 1,024; more are cut to 1,024): that many packets, packet k
//   carrying window bytes 64k..64k+63 of the current bank in bytes 6..69.
// - CMD72_WRITE_SAVE 0x0C: bytes 3..5 the bus address 0x010000 + offset
//   within the current save bank, bytes 6..69 the 64 bytes: 0xAA.
// - CMD72_FLASH_START 0x00: bytes 2..5 a 32-bit value, least significant
//   byte first; byte 2 must be 0x02; first = byte 3 | byte 4 << 8 is the
//   16 KiB block of the 16 MiB ROM space where image block 0 lands (the chip
//   fills the top `capacity` bytes of the space, so an image of k blocks that
//   ends at the top starts at block 1024 - k); bytes 6,7 the block count - 1.
//   0xAA starts a write session; a wrong byte 2, no flash chip, or a range
//   not wholly inside the chip gives 0x0F.
// - CMD72_FLASH_DATA 0x01 / CMD72_FLASH_LAST 0x02: byte 3 the piece index
//   0..255, bytes 4,5 the image block number, bytes 6..69 the piece (bytes
//   64 x index .. of the block). Out of a session or with a block number
//   beyond the image: 0x0F; else 0xAA. A piece sent again overwrites itself.
//   The 16 KiB block is programmed (NOR: bits only go from 1 to 0) when its
//   piece 255 arrives. FLASH_LAST ends the session: as piece 255 of the last
//   block it first programs that block; at any other place (the host
//   stopping) the unfinished block is dropped. A new FLASH_START or an
//   erase also ends a session.
// - CMD72_ERASE 0x03: bytes 2,3,4 = 01 00 00 erase the whole chip, 0xAA once
//   erase_ms has passed; other bytes or no flash chip: 0x0F at once.
// - Any other command goes unanswered.
namespace cmd72 {
constexpr uint8_t flash_start = 0x00;
constexpr uint8_t flash_data = 0x01;
constexpr uint8_t flash_last = 0x02;
constexpr uint8_t erase = 0x03;
constexpr uint8_t identify = 0x04;
constexpr uint8_t read_rom = 0x06;
constexpr uint8_t session = 0x09;
constexpr uint8_t set_register = 0x0A;
constexpr uint8_t read_save = 0x0B;
constexpr uint8_t write_save = 0x0C;
} // namespace cmd72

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

    // Faults. Commands are the valid packets received (of either protocol),
    // numbered from 1.
    int command_count() const;
    void silence_from_command(int k);        // command k and all later ones get no reply and do nothing
    void short_reply(int k, int missing);    // the reply to command k lacks its last `missing` bytes
    void stray_byte(uint8_t b);              // a byte nobody asked for, waiting now
    void receive_at(int64_t at_ms, const std::vector<uint8_t> &bytes); // bytes that arrive at a virtual time
    void unplug();                           // gone: FT_Open fails, open handles fail with FT_IO_ERROR
    void plug();
    void unplug_after_command(int k);        // gone right after answering command k
    void fail_call(const std::string &call, int nth = 1); // the nth later call of e.g. "FT_SetTimeouts" fails
    // The next n 72-byte packets that would be answered 0xAA are answered
    // with status instead (e.g. 0x0F or 0xF0) and have no effect.
    void answer72(uint8_t status, int n);
    // From now on `command` (CMD72_SESSION, CMD72_SET_REGISTER or
    // CMD72_WRITE_SAVE), wherever it would be answered 0xAA, acts as usual
    // and is answered with `reply` instead: a status byte 0..255, or
    // ACK72_PACKET for a 72-byte reply packet (0x55, the command, zeros, the
    // CRC). answer72 still takes precedence.
    static constexpr int ACK72_PACKET = -1;
    void acknowledge72(uint8_t command, int reply);
    // The next CMD72_READ_ROM / CMD72_READ_SAVE reply stream stops after k
    // packets; the rest is never sent.
    void stop_stream_after(int k);
    // The nth later FT_Write call that reaches the device (counted from 1;
    // calls failed by fail_call do not count) reports only count bytes
    // written, and only those reach the device.
    void short_write(int nth, DWORD count);
    // Block programs from the nth on (counted from 1 after this call: 3.x
    // 0x88/0x8A commands that program the chip, 1.19 16 KiB blocks), count of
    // them, are acknowledged as usual but leave the chip unchanged.
    void fail_flash_writes(int nth, int count = 1);
    void set_pending(DWORD rx, DWORD tx);    // bytes FT_GetStatus reports at the next open
    void set_extra_devices(const std::vector<std::string> &serials); // further FTDI devices in the list

    // What the host did.
    struct Command {
        uint8_t bytes[140]; // the packet; the first `length` bytes are valid
        int length;         // 140 or 72
        int64_t at_ms;
    };
    // What the last FT_SetBaudRate, FT_SetLatencyTimer,
    // FT_SetDataCharacteristics and FT_SetTimeouts calls that took effect
    // passed, on any handle; -1 where no such call came yet.
    struct LinkSettings {
        int64_t baud = -1;
        int latency_ms = -1;
        int data_bits = -1;
        int stop_bits = -1;
        int parity = -1;
        int64_t read_timeout_ms = -1;
        int64_t write_timeout_ms = -1;
    };
    LinkSettings link_settings() const;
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
