// Writes an 8 MiB image into the 64 Mbit flash cartridge through "Write
// FLASH" (window, worker, port, instant emulated reader): 65,536 blocks, one
// progress signal each, then the read-back of the 128 banks, one signal
// each. Prints the host time of the write, the peak memory
// and the longest time the GUI thread's event loop stayed blocked meanwhile,
// measured as the largest gap between the ticks of a 1 ms timer.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "console.h"
#include "data_support.h"
#include "gui.h"
#include "test_support.h"
#include "write_flash_thread.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int size = 0x800000;
    const int blocks = size / 128;
    const int banks = size / 0x10000;
    EmulatedReader reader("cart=hollisk64,link=instant");

    // Random bytes: every block is programmed.
    std::vector<uint8_t> image(size);
    std::mt19937 gen(1);
    for (auto &b : image)
        b = uint8_t(gen() | 1);
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.ws");
    // A view of the image, so that no copy adds to the peak memory.
    if (!write_file(path, QByteArray::fromRawData(reinterpret_cast<const char *>(image.data()), size))) {
        std::fprintf(stderr, "bench_flash: cannot write %s\n", qPrintable(path));
        return 1;
    }

    int status = 0;
    {
        Gui gui;
        gui.show();
        gui.last_dir = dir.path();
        WriteFlashThread *worker = gui.write_flash_thread;

        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> started_ns{-1}, emitted_ns{-1};
        qint64 delivered_ns = -1;
        int result = -100;
        std::atomic<int> progress_signals{0};
        QObject::connect(worker, &QThread::started, worker,
                         [&]() { started_ns = clock.nsecsElapsed(); }, Qt::DirectConnection);
        QObject::connect(worker, &WorkerThread::error, worker,
                         [&](int) { emitted_ns = clock.nsecsElapsed(); }, Qt::DirectConnection);
        QObject::connect(worker, &WorkerThread::error, &gui, [&](int err) {
            result = err;
            delivered_ns = clock.nsecsElapsed();
        });
        // Counted where they are emitted, so that the window's own queued
        // connection is the only one that crosses threads.
        // The last block's report starts the read-back.
        std::atomic<qint64> read_back_ns{-1};
        QObject::connect(worker, &WorkerThread::set_progress, worker,
                         [&](int, int) {
                             if (++progress_signals == blocks)
                                 read_back_ns = clock.nsecsElapsed();
                         },
                         Qt::DirectConnection);

        // Event-loop stalls while the worker runs.
        qint64 last_tick = -1, longest_gap = 0, longest_at = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            const qint64 now = clock.nsecsElapsed();
            if (started_ns >= 0 && last_tick >= 0 && now - last_tick > longest_gap) {
                longest_gap = now - last_tick;
                longest_at = last_tick - started_ns;
            }
            last_tick = now;
        });
        ticker.start();

        answer_file_dialog(path);
        gui.write_flash_button->click();
        while (delivered_ns < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The last stretch up to the result counts too.
        if (delivered_ns - last_tick > longest_gap) {
            longest_gap = delivered_ns - last_tick;
            longest_at = last_tick - started_ns;
        }
        ticker.stop();
        worker->wait();

        const bool ok = result == 1 && progress_signals == blocks + banks + 1
            && reader->rom() == image
            && console_lines(gui.console).contains(">Success!");
        if (!ok) {
            std::fprintf(stderr, "bench_flash: the write failed (result %d, %d progress signals)\n",
                         result, progress_signals.load());
            status = 1;
        }

        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        const double write_s = (emitted_ns - started_ns) / 1e9;
        const double shown_s = (delivered_ns - started_ns) / 1e9;
        std::printf("bench_flash: 8 MiB (%d blocks, %d banks read back, %d progress signals) written"
                    " and verified in %.3f s host time (worker start to result), %.1f MiB/s\n",
                    blocks, banks, progress_signals.load(), write_s, 8 / write_s);
        std::printf("bench_flash: of which the read-back of the %d banks %.3f s\n", banks,
                    (emitted_ns - read_back_ns) / 1e9);
        std::printf("bench_flash: result shown by the window %.3f s after the worker started\n", shown_s);
        std::printf("bench_flash: longest event-loop stall during the run %.1f ms"
                    " (from %.0f ms after the worker started)\n",
                    longest_gap / 1e6, longest_at / 1e6);
        std::printf("bench_flash: peak memory (ru_maxrss) %.1f MiB\n", usage.ru_maxrss / 1024.0);
    }
    return status;
}
