// Dumps a 128 Mbit cartridge through "Read ROM" (window, worker, port,
// instant emulated reader) and prints the host time, the rate and the peak
// memory of the whole program.
#include <cstdio>

#include <QApplication>
#include <QTemporaryDir>

#include "dump_support.h"
#include "gui.h"
#include "settings.h"
#include "test_support.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int rom_size = 0x1000000;
    emu::Config config;
    config.cart = emu::CartKind::Rom;
    config.rom_size = rom_size;
    config.link = emu::LinkMode::Instant;
    EmulatedReader reader(config);

    QTemporaryDir dir;
    int status = 0;
    {
        Gui gui;
        gui.settings->setRomSize(rom_size);
        const TimedDump dump = timed_rom_dump(gui, dir.filePath("bench.ws"), rom_size);
        if (!dump.ok) {
            std::fprintf(stderr, "bench_dump: the dump failed\n");
            status = 1;
        }
        const double mib = rom_size / (1024.0 * 1024.0);
        std::printf("bench_dump: 128 Mbit (%d banks) dumped in %.3f s host time (from the press, file dialog included), %.1f MiB/s\n",
                    rom_size / 0x10000, dump.seconds, mib / dump.seconds);
        std::printf("bench_dump: peak memory (ru_maxrss) %.1f MiB\n", peak_memory_mib());
    }
    return status;
}
