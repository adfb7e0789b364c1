// Figures of the libftdi1 backend over the model FTDI chip on the real
// clock, latency timer honoured: the CPU the backend burns while it waits
// on a silent chip for 3 s (at the link's 2 ms latency, and at 16 ms for
// scale), and a 1 Mbit read beside its wire time.
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

#include "d2xx_backend.h"
#include "usb_model.h"

namespace {

const uint32_t BAUD = 1000000;
const int WIRE_BITS_PER_BYTE = 10; // 8N1

double seconds_of(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A reader that stays silent until it gets a byte, then sends `size` bytes.
class StreamPeer : public usbmodel::SerialPeer
{
public:
    explicit StreamPeer(size_t size) : size(size) {}
    bool attach() override { return true; }
    void detach() override {}
    bool send(const uint8_t *, size_t n) override
    {
        if (n)
            owed += size;
        return true;
    }
    long receive(uint8_t *out, size_t max) override
    {
        size_t k = std::min(max, owed);
        for (size_t i = 0; i < k; ++i)
            out[i] = uint8_t(next++ * 7);
        owed -= k;
        return long(k);
    }
    bool present() const override { return true; }
    uint32_t baud() const override { return BAUD; }

private:
    size_t size;
    size_t owed = 0;
    uint32_t next = 0;
};

// A model chip with a stream peer on the bus and a handle open on it at
// the reader's settings, for the object's lifetime.
class BenchLink
{
public:
    BenchLink(size_t reply_size, ULONG read_timeout_ms) : peer(reply_size), chip(&peer, "QW320001")
    {
        usbmodel::attach(&chip);
        if (FT_Open(0, &handle) != FT_OK) {
            handle = nullptr;
            return;
        }
        FT_SetBaudRate(handle, BAUD);
        FT_SetLatencyTimer(handle, 2);
        FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
        FT_SetTimeouts(handle, read_timeout_ms, 0);
    }
    ~BenchLink()
    {
        if (handle)
            FT_Close(handle);
        usbmodel::detach(&chip);
    }
    StreamPeer peer;
    usbmodel::Chip chip;
    FT_HANDLE handle = nullptr;
};

long voluntary_switches()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// Host wall and CPU time, sleeps (voluntary context switches) and the
// chip's status-only packets from construction to report().
class Meter
{
public:
    explicit Meter(const usbmodel::Chip &chip)
        : chip(chip), wall0(seconds_of(CLOCK_MONOTONIC)), cpu0(seconds_of(CLOCK_PROCESS_CPUTIME_ID)),
          switches0(voluntary_switches()), packets0(chip.status_only_packets())
    {
    }
    void report(const char *what) const
    {
        const double wall = seconds_of(CLOCK_MONOTONIC) - wall0;
        const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const long packets = chip.status_only_packets() - packets0;
        const long switches = voluntary_switches() - switches0;
        std::printf("%s\n", what);
        std::printf("  wall time        %.3f s\n", wall);
        std::printf("  host CPU time    %.3f ms (%.2f%% of a core)\n", cpu * 1e3, wall > 0 ? 100.0 * cpu / wall : 0.0);
        std::printf("  status packets   %ld, sleeps %ld (%.1f us of CPU per sleep)\n", packets, switches,
                    switches ? cpu * 1e6 / double(switches) : 0.0);
    }

private:
    const usbmodel::Chip &chip;
    double wall0, cpu0;
    long switches0, packets0;
};

int silent_waits()
{
    BenchLink link(0, 3000);
    FT_HANDLE h = link.handle;
    if (!h) {
        std::fprintf(stderr, "silent wait: open failed\n");
        return 1;
    }
    unsigned char b = 0;
    DWORD got = 0;
    {
        Meter meter(link.chip);
        FT_Read(h, &b, 1, &got);
        meter.report("silent chip: one FT_Read until its 3000 ms read time-out");
    }
    // For scale: the same wait with the chip's default latency of 16 ms,
    // i.e. one eighth of the status packets.
    FT_SetLatencyTimer(h, 16);
    {
        Meter meter(link.chip);
        FT_Read(h, &b, 1, &got);
        meter.report("silent chip, latency 16 ms: one FT_Read until its read time-out");
    }
    FT_SetLatencyTimer(h, 2);
    // The port's own wait: queue polls with 1 ms pauses until 3 s have passed.
    {
        Meter meter(link.chip);
        const double wall0 = seconds_of(CLOCK_MONOTONIC);
        DWORD queue = 0;
        while (seconds_of(CLOCK_MONOTONIC) - wall0 < 3.0) {
            FT_GetQueueStatus(h, &queue);
            FTX_Sleep(1);
        }
        meter.report("silent chip: FT_GetQueueStatus + FTX_Sleep(1) polls for 3 s");
    }
    return got == 0 ? 0 : 1;
}

int megabit_read()
{
    const size_t size = 1024 * 1024 / 8;
    BenchLink link(size, 5000);
    FT_HANDLE h = link.handle;
    if (!h) {
        std::fprintf(stderr, "1 Mbit read: open failed\n");
        return 1;
    }
    std::vector<unsigned char> buf(size);
    unsigned char go = 0x55;
    DWORD n = 0;
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    FT_Write(h, &go, 1, &n);
    FT_Read(h, buf.data(), DWORD(size), &n);
    const double wall = seconds_of(CLOCK_MONOTONIC) - wall0;
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double wire = double(size + 1) * WIRE_BITS_PER_BYTE / BAUD;
    std::printf("1 Mbit read at %u baud (one byte out, %zu bytes back)\n", BAUD, size);
    std::printf("  bytes read       %u\n", n);
    std::printf("  wall time        %.3f s\n", wall);
    std::printf("  wire time        %.3f s (%.1f%% over)\n", wire, 100.0 * (wall - wire) / wire);
    std::printf("  host CPU time    %.3f ms\n", cpu * 1e3);
    return n == size ? 0 : 1;
}

} // namespace

int main()
{
    usbmodel::set_clock_mode(usbmodel::ClockMode::Real);
    d2xx_set_backend(d2xx_ftdi_backend());
    int rc = silent_waits();
    rc |= megabit_read();
    return rc;
}
