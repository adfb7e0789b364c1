// SIGTERM, SIGINT and SIGHUP end the program the way closing its window
// does: the run in progress stops and its file is put back first.
#pragma once

#include <csignal>
#include <functional>

class QSocketNotifier;

// While it lives (one at a time), the three signals are caught, except one
// the program was started with ignored, which stays ignored. The handler
// only notes the first and wakes the event loop, where on_first runs; a
// second signal, while the program is still ending, ends it at once. Made
// after the QApplication.
class EndingSignals
{
public:
    explicit EndingSignals(std::function<void()> on_first);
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
