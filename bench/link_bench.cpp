// Figures of the device link: the host cost of a 16 MiB ROM dump through
// USBPortWin on the instant emulator, and the CPU that a silent 3-second
// wait_ack burns on the real clock.
#include <cstdio>
#include <ctime>
#include <vector>

#include "commands.h"
#include "emulator.h"
#include "test_support.h"
#include "usb_port.h"

namespace {

// CLOCK_MONOTONIC gives wall time; CLOCK_PROCESS_CPUTIME_ID gives CPU time summed over all the
// process's threads.
double seconds_of(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Reads the 16 MiB ROM as 256 banks of 64 KiB, each selected through REG_ROM_BANK and read through
// ROM_WINDOW; returns 1 if any read came back short.
int bank_reads()
{
    emu::Config config;
    config.rom_size = 0x1000000;
    // The emulated reader lives until the function returns, after port.close().
    EmulatedReader reader(config);

    USBPortWin port;
    if (!port.open()) {
        std::fprintf(stderr, "bank reads: open failed\n");
        return 1;
    }
    const int banks = 256;
    const int window = 0x10000;
    std::vector<unsigned char> buf(window);
    long long total = 0;
    int short_reads = 0;
    // Only the 256 register writes and reads fall between the two readings; the open and the close
    // are outside them.
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    for (int bank = 0; bank < banks; ++bank) {
        cmd_set_register(&port, REG_ROM_BANK, (unsigned char)bank);
        const int got = cmd_read_rom(&port, ROM_WINDOW, buf.data(), window);
        total += got;
        if (got != window)
            ++short_reads;
    }
    const double wall = seconds_of(CLOCK_MONOTONIC) - wall0;
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    port.close();

    // total counts the bytes actually returned, so short reads lower the rate.
    const double mib = double(total) / (1024.0 * 1024.0);
    std::printf("bank reads: %d x 64 KiB (set_register + read_rom), instant emulator\n", banks);
    std::printf("  bytes read       %lld (%d short)\n", total, short_reads);
    std::printf("  host wall time   %.3f ms (%.3f ms per bank)\n", wall * 1e3, wall * 1e3 / banks);
    std::printf("  host CPU time    %.3f ms\n", cpu * 1e3);
    // A zero wall time prints 0 instead of dividing by it.
    std::printf("  throughput       %.1f MiB/s\n", wall > 0 ? mib / wall : 0.0);
    return short_reads ? 1 : 0;
}

// Times one wait_ack against a paced reader that stays silent; the bench passes only when wait_ack
// gives -1.
int silent_wait()
{
    emu::Config config;
    config.link = emu::LinkMode::Paced;
    EmulatedReader reader(config);

    USBPortWin port;
    if (!port.open()) {
        std::fprintf(stderr, "silent wait: open failed\n");
        return 1;
    }
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const int result = port.wait_ack();
    const double wall = seconds_of(CLOCK_MONOTONIC) - wall0;
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    port.close();

    std::printf("silent wait_ack: paced emulator, real clock\n");
    std::printf("  result           %d\n", result);
    std::printf("  wall time        %.3f s\n", wall);
    std::printf("  CPU time         %.3f ms\n", cpu * 1e3);
    std::printf("  CPU share        %.2f %% of the wall time\n", wall > 0 ? 100.0 * cpu / wall : 0.0);
    return result == -1 ? 0 : 1;
}

} // namespace

int main()
{
    // Both benches run even when the first fails; any failure makes the exit code 1.
    int failures = bank_reads();
    failures += silent_wait();
    return failures ? 1 : 0;
}
