// SIGTERM, SIGINT and SIGHUP end the program the way closing its window
// does: the run in progress stops and its file is put back first.
#pragma once

#include <csignal>
#include <functional>

class QSocketNotifier;

// While it lives (one at a time), the three signals are caught, except one
// the program was started with ignored, which stays ignored. The handler
// only notes the first and wakes the event loop, where on_first runs.
// Signals within same_request_ms of the first belong to the same request
// (a closing terminal sends SIGHUP twice, timeout signals the process and
// then its group) and change nothing; a later one, while the program is
// still ending, ends it at once. Made after the QApplication.
class EndingSignals
{
public:
    static constexpr int SAME_REQUEST_MS = 1000;

    explicit EndingSignals(std::function<void()> on_first, int same_request_ms = SAME_REQUEST_MS);
    // Puts the earlier actions back.
    ~EndingSignals();
    EndingSignals(const EndingSignals &) = delete;
    EndingSignals &operator=(const EndingSignals &) = delete;

    // The first of them that arrived, or 0.
    static int received();
    // Ends the process as the signal that arrived would have (its default
    // action, so that a shell sees 128+n); returns where none arrived.
    void end_as_received();

private:
    static constexpr int COUNT = 3;
    static const int numbers[COUNT];
    struct sigaction earlier[COUNT];
    bool caught[COUNT] = {};
    QSocketNotifier *notifier = nullptr;
};
