/*
 * Test helpers for files, byte buffers, this process's open descriptors, a bitwise CRC-16 and the
 * emulated device's command log, plus two scoped guards. The descriptor checks list the symbolic
 * links under /proc/self/fd, so they work only on Linux. describe() decodes a command's bytes with
 * command_address() and command_length(), or with its own big-endian layout for 72-byte commands,
 * into one short text each. FileSizeLimit lowers the soft file-size limit in its constructor and
 * puts back the old limit and SIGXFSZ handler in its destructor. FifoTrap's constructor makes the
 * FIFO and starts guard() on a thread; its destructor sets released under the mutex, wakes and
 * joins that thread, then unlinks the FIFO.
 */
#include "data_support.h"

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "ftd2xx.h"

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool write_file(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(data) == data.size();
}

QByteArray bytes_of(const std::vector<uint8_t> &v)
{
    return bytes_of(v.data(), int(v.size()));
}

QByteArray bytes_of(const uint8_t *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    // A zero xorshift state stays zero and would give only zero bytes, so seed 0 is run as seed 1.
    uint32_t x = seed ? seed : 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the top 8 bits of the 32-bit state after one xorshift step.
        b = uint8_t(x >> 24);
    }
    return out;
}

static const char FD_DIR[] = "/proc/self/fd";

bool file_is_open(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist, so such a path counts as not
    // open.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return false;
    const QDir fds(QString::fromLatin1(FD_DIR));
    // Each entry is a symbolic link to what the descriptor refers to; QDir::System lets entries
    // whose targets are pipes, sockets or devices be listed too.
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

int open_descriptor_count()
{
    const QDir fds(QString::fromLatin1(FD_DIR));
    return fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

uint16_t xmodem_bitwise(const uint8_t *p, int n)
{
    uint16_t crc = 0;
    for (int i = 0; i < n; ++i) {
        // MSB first, polynomial 0x1021, initial value 0; the nine bytes "123456789" give 0x31C3.
        crc ^= uint16_t(p[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

std::vector<emu::Device::Command> commands_since(const emu::Device &device, int from)
{
    std::vector<emu::Device::Command> all = device.commands();
    // A start at or past the end gives an empty list instead of an iterator past end().
    if (from >= int(all.size()))
        return {};
    return std::vector<emu::Device::Command>(all.begin() + from, all.end());
}

uint32_t command_address(const emu::Device::Command &c)
{
    // Bytes 2 to 4, least significant first: 02 00 0C gives 0xC0002.
    return uint32_t(c.bytes[2]) | uint32_t(c.bytes[3]) << 8 | uint32_t(c.bytes[4]) << 16;
}

uint32_t command_length(const emu::Device::Command &c)
{
    // Bytes 6 to 8, least significant first: 00 00 01 gives 0x10000.
    return uint32_t(c.bytes[6]) | uint32_t(c.bytes[7]) << 8 | uint32_t(c.bytes[8]) << 16;
}

// "09", "0A C0002=3", "06 20000x400", "0C 10040", "00 2 FC03 n=4",
// "01 5/0123", "03 010000": one short text per 72-byte command.
static QString describe72(const emu::Device::Command &c)
{
    const uint8_t *b = c.bytes;
    const int command = b[1];
    // Unlike 140-byte commands, the address here is big-endian in bytes 3 to 5: 02 00 00 gives
    // 0x20000.
    const uint32_t address = uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
    const int count = b[6] << 8 | b[7];
    switch (command) {
    case emu::cmd72::set_register:
        return QString::asprintf("0A %05X=%d", address, b[6]);
    case emu::cmd72::read_rom:
    case emu::cmd72::read_save:
        return QString::asprintf("%02X %05Xx%X", command, address, count);
    case emu::cmd72::write_save:
        return QString::asprintf("0C %05X", address);
    case emu::cmd72::flash_start:
        // The count is shown plus one, so a count of 3 prints as n=4.
        return QString::asprintf("00 %X %02X%02X n=%d", b[2], b[3], b[4], count + 1);
    case emu::cmd72::flash_data:
    case emu::cmd72::flash_last:
        return QString::asprintf("%02X %d/%04X", command, b[3], b[4] << 8 | b[5]);
    case emu::cmd72::erase:
        return QString::asprintf("03 %02X%02X%02X", b[2], b[3], b[4]);
    default:
        return QString::asprintf("%02X", command);
    }
}

QString describe(const emu::Device::Command &c)
{
    if (c.length == 72)
        return describe72(c);
    const int command = c.bytes[1];
    switch (command) {
    case 0x84:
        return QString::asprintf("84 %05X=%d", command_address(c), c.bytes[10]);
    case 0x83:
        // With byte 6 equal to 1 the text shows data byte 10 after "<" instead of the length.
        if (c.bytes[6] == 1)
            return QString::asprintf("83 %05X<%02X", command_address(c), c.bytes[10]);
        return QString::asprintf("83 %05X+%u", command_address(c), command_length(c));
    case 0x81:
    case 0x82:
        return QString::asprintf("%02X %05X+%X", command, command_address(c), command_length(c));
    default:
        return QString::asprintf("%02X", command);
    }
}

QStringList describe_all(const std::vector<emu::Device::Command> &commands)
{
    QStringList out;
    for (const auto &c : commands)
        out << describe(c);
    return out;
}

void check_link_settings(const emu::Device &device, int64_t baud, int64_t read_timeout_ms)
{
    const emu::Device::LinkSettings link = device.link_settings();
    QCOMPARE(link.baud, baud);
    // Latency, 8N1 framing and a zero write time-out are fixed here; only baud and the read
    // time-out vary per test.
    QCOMPARE(link.latency_ms, 2);
    QCOMPARE(link.data_bits, int(FT_BITS_8));
    QCOMPARE(link.stop_bits, int(FT_STOP_BITS_1));
    QCOMPARE(link.parity, int(FT_PARITY_NONE));
    QCOMPARE(link.read_timeout_ms, read_timeout_ms);
    QCOMPARE(link.write_timeout_ms, int64_t(0));
}

QStringList dir_entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System | QDir::Hidden,
                               QDir::Name);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process.
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Only the soft limit is lowered; the hard limit is kept from the old settings.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes back before the handler, so no oversized write can happen while SIGXFSZ is
    // already back at its old action.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
}

FifoTrap::FifoTrap(const QString &name, int guard_ms)
    : path(name.toLocal8Bit())
{
    // mkfifo fails on an existing path; then no guard runs and the destructor leaves that file in
    // place.
    ok = mkfifo(path.constData(), 0600) == 0;
    if (ok)
        thread = std::thread(&FifoTrap::guard, this, guard_ms);
}

FifoTrap::~FifoTrap()
{
    {
        // released is set under the mutex so that guard()'s predicate cannot miss it between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    release.notify_all();
    if (thread.joinable())
        thread.join();
    if (ok)
        unlink(path.constData());
}

void FifoTrap::guard(int guard_ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Released within guard_ms: the FIFO is never opened from this side.
    if (release.wait_for(lock, std::chrono::milliseconds(guard_ms), [this]() { return released; }))
        return;
    // stepped is atomic because stepped_in() reads it from the test's thread.
    stepped = true;
    // Opened for both ends, this never blocks, and it lets an open of
    // either kind go on.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
    char sink[4096];
    // wait_for drops the mutex while it waits, so the destructor can set released; meanwhile the
    // FIFO is drained about once a millisecond.
    while (!release.wait_for(lock, std::chrono::milliseconds(1), [this]() { return released; })) {
        if (fd >= 0) {
            // With O_NONBLOCK an empty FIFO gives -1 (EAGAIN) at once, which ends the inner loop
            // until the next poll.
            while (::read(fd, sink, sizeof sink) > 0) {
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
}
