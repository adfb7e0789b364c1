// Helpers shared by the tests for data: files, byte buffers, open
// descriptors and the emulated reader's command log.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "emulator.h"

// The whole file; empty when it does not open.
QByteArray file_bytes(const QString &path);

// Replaces the file's contents with data; false when that fails.
bool write_file(const QString &path, const QByteArray &data);

QByteArray bytes_of(const std::vector<uint8_t> &v);
QByteArray bytes_of(const uint8_t *p, int n);

// n bytes of a xorshift sequence; the same seed gives the same bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// True while some descriptor of this process refers to path.
bool file_is_open(const QString &path);

// The descriptors this process holds open, of any kind.
int open_descriptor_count();

// The XMODEM CRC-16 of n bytes, bit by bit, independent of the program's
// table and of the emulator's.
uint16_t xmodem_bitwise(const uint8_t *p, int n);

// The device commands after the first `from` ones.
std::vector<emu::Device::Command> commands_since(const emu::Device &device, int from);

uint32_t command_address(const emu::Device::Command &c);
uint32_t command_length(const emu::Device::Command &c);

// "84 C0002=3", "81 20000+10000", "83 20AAA<AA", ... (140-byte commands),
// "0A C0002=3", "06 20000x400", "01 5/0123", ... (72-byte commands): one
// short text per command, to compare command sequences in one go.
QString describe(const emu::Device::Command &c);
QStringList describe_all(const std::vector<emu::Device::Command> &commands);

// The link settings the device got: baud, latency 2 ms, 8N1, the read
// time-out, and writes that do not time out.
void check_link_settings(const emu::Device &device, int64_t baud, int64_t read_timeout_ms);

// The names in a directory, hidden ones included, sorted.
QStringList dir_entries(const QString &dir);

// While it lives, no file of this process may grow past `bytes`: writes
// beyond fail as on a full disk (the signal for it is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();

private:
    rlimit old;
    void (*old_handler)(int);
};

// A FIFO at path, removed at the end. Should the program open it and block
// there, its other end is opened after guard_ms and whatever is written is
// drained, so that the test goes on and fails instead of hanging.
class FifoTrap
{
public:
    explicit FifoTrap(const QString &path, int guard_ms = 3000);
    ~FifoTrap();
    bool made() const { return ok; }
    // True when the guard had to open the other end.
    bool stepped_in() const { return stepped.load(); }

private:
    void guard(int guard_ms);

    QByteArray path;
    bool ok = false;
    std::atomic<bool> stepped{false};
    bool released = false;
    std::mutex mutex;
    std::condition_variable release;
    std::thread thread;
};
