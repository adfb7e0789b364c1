#include "ending_signals.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

// What the handler touches: lock-free, so safe in a handler.
std::atomic<int> first_signal{0};
// When the first arrived, on the monotonic clock; 0 until it is noted.
std::atomic<long long> first_at_ns{0};
std::atomic<long long> same_request_ns{0};
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
static_assert(std::atomic<long long>::is_always_lock_free, "the handler needs lock-free atomics");

int read_fd = -1;

void set_default(int number)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// clock_gettime is safe in a handler.
long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

extern "C" void on_ending_signal(int number)
{
    const int saved = errno;
    const long long now = monotonic_ns();
    int none = 0;
    if (!first_signal.compare_exchange_strong(none, number)) {
        // 0: the first is being noted on another thread, just now.
        const long long first = first_at_ns.load();
        if (first != 0 && now - first >= same_request_ns.load()) {
            // Ending already, asked again: no more waiting. The signal is
            // blocked while its handler runs and strikes once it returns.
            set_default(number);
            raise(number);
        }
        errno = saved;
        return;
    }
    first_at_ns.store(now > 0 ? now : 1);
    const char byte = 1;
    const int fd = wake_fd.load();
    if (fd >= 0 && write(fd, &byte, 1) < 0) {
        // Full or gone: the event loop is woken already or not needed.
    }
    errno = saved;
}

} // namespace

const int EndingSignals::numbers[COUNT] = {SIGTERM, SIGINT, SIGHUP};

EndingSignals::EndingSignals(std::function<void()> on_first, int same_request_ms)
{
    first_signal.store(0);
    first_at_ns.store(0);
    same_request_ns.store((long long)same_request_ms * 1000000LL);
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
