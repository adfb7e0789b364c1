// The model's clock: virtual by default, the host's steady clock on request.
#include <atomic>
#include <chrono>
#include <thread>

#include "model_internal.h"

namespace usbmodel {

namespace {

std::atomic<ClockMode> mode{ClockMode::Virtual};
std::atomic<int64_t> virtual_ns{0};
const auto real_start = std::chrono::steady_clock::now();

int64_t real_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - real_start)
        .count();
}

} // namespace

void set_clock_mode(ClockMode m)
{
    // Real time never runs behind the virtual time already handed out.
    if (m == ClockMode::Virtual)
        virtual_ns.store(std::max(virtual_ns.load(), real_ns()));
    mode.store(m);
}

int64_t now_ns()
{
    if (mode.load() == ClockMode::Real)
        return std::max(real_ns(), virtual_ns.load());
    return virtual_ns.load();
}

int64_t now_ms()
{
    return now_ns() / 1000000;
}

void wait_until_ns(int64_t t)
{
    if (mode.load() == ClockMode::Real) {
        int64_t left = t - now_ns();
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        return;
    }
    int64_t cur = virtual_ns.load();
    while (cur < t && !virtual_ns.compare_exchange_weak(cur, t)) {
    }
}

void sleep_ms(uint32_t ms)
{
    wait_until_ns(now_ns() + int64_t(ms) * 1000000);
}

std::mutex &model_mutex()
{
    static std::mutex m;
    return m;
}

} // namespace usbmodel
