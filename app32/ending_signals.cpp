#include "ending_signals.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

// What the handler touches: lock-free, so safe in a handler.
std::atomic<int> first_signal{0};
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

int read_fd = -1;

void set_default(int number)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

extern "C" void on_ending_signal(int number)
{
    int none = 0;
    if (!first_signal.compare_exchange_strong(none, number)) {
        // Ending already: no more waiting. The signal is blocked while its
        // handler runs and strikes once the handler returns.
        set_default(number);
        raise(number);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    const int fd = wake_fd.load();
    if (fd >= 0 && write(fd, &byte, 1) < 0) {
        // Full or gone: the event loop is woken already or not needed.
    }
    errno = saved;
}

} // namespace

const int EndingSignals::numbers[COUNT] = {SIGTERM, SIGINT, SIGHUP};

EndingSignals::EndingSignals(std::function<void()> on_first)
{
    first_signal.store(0);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    read_fd = fds[0];
    wake_fd.store(fds[1]);
    notifier = new QSocketNotifier(read_fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [on_first = std::move(on_first)]() {
                         char bytes[8];
                         while (read(read_fd, bytes, sizeof bytes) > 0) {
                         }
                         if (on_first)
                             on_first();
                     });
    for (int i = 0; i < COUNT; ++i) {
        if (sigaction(numbers[i], nullptr, &earlier[i]) != 0 || earlier[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = on_ending_signal;
        // Reads and writes of the other threads go on.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        caught[i] = sigaction(numbers[i], &action, nullptr) == 0;
    }
}

EndingSignals::~EndingSignals()
{
    for (int i = 0; i < COUNT; ++i) {
        if (caught[i])
            sigaction(numbers[i], &earlier[i], nullptr);
    }
    delete notifier;
    const int fd = wake_fd.exchange(-1);
    if (fd >= 0) {
        close(fd);
        close(read_fd);
        read_fd = -1;
    }
}

int EndingSignals::received()
{
    return first_signal.load();
}

void EndingSignals::end_as_received()
{
    const int number = first_signal.load();
    if (!number)
        return;
    set_default(number);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}
