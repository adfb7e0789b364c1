// Dumps a 128 Mbit cartridge through "Read ROM" (window, worker, port,
// instant emulated reader) and prints the host time, the rate and the peak
// memory of the whole program.
#include <sys/resource.h>

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "console.h"
#include "gui.h"
#include "read_flash_thread.h"
#include "settings.h"
#include "test_support.h"
#include "window_support.h"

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
    const QString target = dir.filePath("bench.ws");
    int status = 0;
    {
        Gui gui;
        gui.settings->setRomSize(rom_size);

        answer_file_dialog(target);
        QElapsedTimer clock;
        clock.start();
        gui.read_flash();
        const bool ended = wait_for_run(gui, gui.read_flash_thread);
        const double seconds = clock.nsecsElapsed() / 1e9;

        const QStringList lines = console_lines(gui.console);
        const bool ok = ended && QFileInfo(target).size() == rom_size && lines.contains(">Success!");
        if (!ok) {
            std::fprintf(stderr, "bench_dump: the dump failed\n");
            status = 1;
        }

        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        const double mib = rom_size / (1024.0 * 1024.0);
        std::printf("bench_dump: 128 Mbit (%d banks) dumped in %.3f s host time (from the press, file dialog included), %.1f MiB/s\n",
                    rom_size / 0x10000, seconds, mib / seconds);
        std::printf("bench_dump: peak memory (ru_maxrss) %.1f MiB\n", usage.ru_maxrss / 1024.0);
    }
    return status;
}
