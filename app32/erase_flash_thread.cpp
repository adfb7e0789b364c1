#include "erase_flash_thread.h"

#include "abstract_port.h"
#include "commands.h"
#include "result_codes.h"

// The slowest chip of the listed cartridges, the 64 Mbit one, may take up to
// 400 s for a whole-chip erase; the others take less.
const int erase_wait_limit = 400000;

namespace {

// Each empty poll is one read that ran into the link's read time-out.
const int POLL_MS = 2000;

} // namespace

void EraseFlashThread::run()
{
    stop_requested.store(false, std::memory_order_relaxed);

    // The chip erases on its own; the device sends one byte when it is done.
    cmd_erase_flash(port);

    int n = 0;
    long long waited_ms = 0;
    for (;;) {
        if (read_one(port) > 0) {
            emit set_progress(100, 100);
            finish(RESULT_SUCCESS, nullptr);
            return;
        }
        waited_ms += POLL_MS;
        // The window is going away: end after this poll.
        if (shutting_down.load(std::memory_order_relaxed)) {
            finish(RESULT_CANCELED, nullptr);
            return;
        }
        emit set_progress(n, 100);
        n += 2;
        if (waited_ms >= erase_wait_limit) {
            finish(RESULT_TIMEOUT, nullptr);
            return;
        }
    }
}
