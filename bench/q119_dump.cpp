// quillow119 "Read FLASH" on AUTO DETECT through the whole program stack
// (window, worker, 72-byte packets, port, emulated reader): the host time
// of a 128 Mbit dump on the instant reader beside its time on the wire,
// the peak memory, and a 4 Mbit dump on the paced link beside the wire's
// own time for the same bytes.
#include <cstdio>

#include <QApplication>
#include <QTemporaryDir>

#include "dump_support.h"
#include "gui.h"
#include "test_support.h"

namespace {

const int BAUD = 500000;
const int BITS_PER_BYTE = 10;
const int PIECE = 64;
const int PACKET = 72;

// Seconds the reply packets of size bytes take on the wire.
double wire_seconds(int size)
{
    return double(size) / PIECE * PACKET * BITS_PER_BYTE / BAUD;
}

// Host seconds of one dump; a failed dump sets *status to 1.
double dump(emu::LinkMode link, int rom_size, const char *what, int *status)
{
    emu::Config config;
    config.firmware = 0x0119;
    config.cart = emu::CartKind::Rom;
    config.rom_size = uint32_t(rom_size);
    config.link = link;
    EmulatedReader reader(config);

    QTemporaryDir dir;
    Gui gui;
    const TimedDump run = timed_rom_dump(gui, dir.filePath("bench.ws"), rom_size);
    if (!run.ok) {
        std::fprintf(stderr, "bench_q119_dump: the %s dump failed\n", what);
        *status = 1;
    }
    return run.seconds;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int status = 0;

    const int big = 0x1000000;
    const double host = dump(emu::LinkMode::Instant, big, "128 Mbit", &status);
    const double wire = wire_seconds(big);
    std::printf("bench_q119_dump: 128 Mbit on the instant reader (%d reply packets): %.3f s host time"
                " (from the press, file dialog included), %.1f MiB/s\n",
                big / PIECE, host, big / (1024.0 * 1024.0) / host);
    std::printf("bench_q119_dump:   %.3f %% of its %.1f s on the wire at %d baud (aim: below 0.25 %%, %.2f s)\n",
                100.0 * host / wire, wire, BAUD, wire * 0.0025);
    std::printf("bench_q119_dump: peak memory (ru_maxrss) %.1f MiB\n", peak_memory_mib());

    const int small = 0x80000;
    const double paced = dump(emu::LinkMode::Paced, small, "4 Mbit paced", &status);
    const double small_wire = wire_seconds(small);
    std::printf("bench_q119_dump: 4 Mbit on the paced link: %.3f s, wire time of its %d reply packets %.3f s:"
                " %+.2f %% (aim: within 2 %%)\n",
                paced, small / PIECE, small_wire, 100.0 * (paced - small_wire) / small_wire);
    return status;
}
