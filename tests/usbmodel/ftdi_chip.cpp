// The FT232-class chip: vendor requests, the serial line in both directions,
// and the bulk-IN packets with their modem-status bytes.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "model_internal.h"

namespace usbmodel {

namespace {

// Payload room in one 64-byte bulk-IN packet after the two status bytes is 62.
const int DATA_PER_PACKET = PACKET_SIZE - STATUS_BYTES;
// Modem status: the low nibble reads 1; CTS and DSR asserted.
const uint8_t MODEM_STATUS = 0x31;
const uint8_t LINE_THRE_TEMT = 0x60;
const uint8_t LINE_FRAMING_ERROR = 0x08;
const uint32_t BASE_CLOCK = 3000000;

} // namespace

// The rate is 3,000,000 × 8 / (8 × whole + eighths), rounded to nearest. Value 3 with index 0
// gives whole 3, code 0, 24 steps and 24,000,000 / 24 = 1,000,000 baud, and value 6 gives 500,000.
// A result of 0 marks a rejected divisor.
uint32_t baud_of_divisor(uint16_t value, uint16_t index)
{
    // Eighths: code 0..7 in bits 14..16 of the divisor.
    static const int eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    uint32_t whole = value & 0x3FFF;
    // The fraction code takes bits 14 and 15 of value, and its top bit from bit 0 of index.
    int code = ((value >> 14) & 3) | ((index & 1) << 2);
    if (code == 0 && whole == 0)
        return BASE_CLOCK;
    if (code == 0 && whole == 1)
        return 2000000;
    if (whole < 2)
        return 0;
    uint32_t steps = whole * 8 + uint32_t(eighths[code]);
    return uint32_t((uint64_t(BASE_CLOCK) * 8 + steps / 2) / steps);
}

int64_t Chip::State::frame_ns() const
{
    // Bits per byte are a start bit, the data bits from the low byte of line, one for any parity,
    // and one or two stop bits. The default 0x0008 makes 10 bits, so a byte takes 10,000 ns at
    // 1,000,000 baud, and a rate of 0 is timed as 9600.
    int bits = 1 + (line & 0xFF);
    int parity = (line >> 8) & 7;
    int stop = (line >> 11) & 3;
    bits += parity ? 1 : 0;
    bits += stop == 0 ? 1 : 2;
    uint32_t r = rate ? rate : 9600;
    return int64_t(bits) * 1000000000 / r;
}

bool Chip::State::matches_peer() const
{
    uint32_t want = peer->baud();
    // Needs the rate within 3% of the peer's and the low 15 bits of line equal to the default
    // 0x0008. For a 1,000,000 baud peer, 1,030,000 still passes, since 30,000 × 100 does not
    // exceed 1,000,000 × 3.
    if (!rate || std::abs(int64_t(rate) - int64_t(want)) * 100 > int64_t(want) * 3)
        return false;
    return (line & 0x7FFF) == 0x0008;
}

// What the other side sees of a byte sent with settings that do not match.
uint8_t Chip::State::on_wire(uint8_t b) const
{
    return matches_peer() ? b : uint8_t(~b ^ 0x5A);
}

uint8_t Chip::State::line_status() const
{
    uint8_t s = to_serial.empty() ? LINE_THRE_TEMT : 0;
    if (framing_error)
        s |= LINE_FRAMING_ERROR;
    return s;
}

void Chip::State::lose()
{
    gone = true;
    end_session();
}

bool Chip::State::begin_session()
{
    // A second call while a session is open leaves the peer alone, and a failed attach leaves
    // session false.
    if (session)
        return true;
    if (!peer->attach())
        return false;
    session = true;
    return true;
}

void Chip::State::end_session()
{
    if (!session)
        return;
    session = false;
    peer->detach();
}

void Chip::State::tick(int64_t now)
{
    if (gone)
        return;
    if (!peer->present()) {
        lose();
        return;
    }
    const int64_t frame = frame_ns();
    std::vector<uint8_t> out;
    // Takes the host bytes whose frame has ended by now; last_delivered keeps the time the latest
    // one reached the peer.
    while (!to_serial.empty() && to_serial_next <= now) {
        out.push_back(on_wire(to_serial.front()));
        to_serial.pop_front();
        last_delivered = to_serial_next;
        to_serial_next += frame;
    }
    // Without a session the finished bytes are dropped, and a failed send counts as an unplug.
    if (!out.empty() && session && !peer->send(out.data(), out.size())) {
        lose();
        return;
    }
    if (session) {
        uint8_t buf[4096];
        for (;;) {
            long got = peer->receive(buf, sizeof buf);
            if (got < 0) {
                lose();
                return;
            }
            if (got == 0)
                break;
            if (on_line.empty())
                on_line_next = std::max(line_free, last_delivered) + frame;
            on_line.insert(on_line.end(), buf, buf + got);
        }
    }
    const bool garbled = !matches_peer();
    while (!on_line.empty() && on_line_next <= now) {
        to_host.push_back(on_wire(on_line.front()));
        // Each byte moved while the settings differ sets the framing error, which stays until a
        // serial-to-host reset.
        framing_error = framing_error || garbled;
        on_line.pop_front();
        line_free = on_line_next;
        on_line_next += frame;
    }
}

int64_t Chip::State::next_event(int64_t now) const
{
    const int64_t frame = frame_ns();
    // Wakes at the earliest of three times: the latency timer running out (0 counts as 1 ms), the
    // last queued outgoing byte finishing, or a full payload arriving. The result is never before
    // now + 1, so a waiter always advances.
    int64_t t = last_packet + int64_t(std::max<uint8_t>(latency, 1)) * 1000000;
    if (!to_serial.empty())
        t = std::min(t, to_serial_next + int64_t(to_serial.size() - 1) * frame);
    // With 60 bytes waiting, need is 2, and a full payload is ready one frame after on_line_next.
    size_t need = to_host.size() >= size_t(DATA_PER_PACKET) ? 0 : DATA_PER_PACKET - to_host.size();
    if (!on_line.empty() && need > 0 && on_line.size() >= need)
        t = std::min(t, on_line_next + int64_t(need - 1) * frame);
    return std::max(t, now + 1);
}

int Chip::State::control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char *data,
                         uint16_t length)
{
    int64_t now = now_ns();
    tick(now);
    if (gone)
        return USB_ERROR_NO_DEVICE;
    log.push_back(ControlRequest{type, request, value, index, length, now});
    if (type == 0x40) {
        switch (request) {
        case REQ_RESET:
            if (value == RESET_SIO || value == RESET_HOST_TO_SERIAL)
                to_serial.clear();
            if (value == RESET_SIO || value == RESET_SERIAL_TO_HOST) {
                to_host.clear();
                framing_error = false;
            }
            if (value > RESET_SERIAL_TO_HOST)
                return USB_ERROR_PIPE;
            return 0;
        case REQ_BAUD_RATE:
            rate = baud_of_divisor(value, index);
            // An invalid divisor leaves rate 0, which Chip::baud reports as 0 and frame_ns times
            // as 9600.
            divisor_taken = rate != 0;
            return 0;
        case REQ_DATA:
            line = value;
            return 0;
        case REQ_LATENCY_TIMER:
            latency = uint8_t(value & 0xFF);
            return 0;
        case REQ_MODEM_CTRL:
        case REQ_FLOW_CTRL:
        case 0x06: // event character
        case 0x07: // error character
        case 0x0B: // bit mode
            return 0;
        default:
            return USB_ERROR_PIPE;
        }
    }
    if (type == 0xC0) {
        uint8_t reply[2] = {0, 0};
        int n = 0;
        switch (request) {
        case REQ_POLL_MODEM_STATUS:
            reply[0] = MODEM_STATUS;
            reply[1] = line_status();
            n = 2;
            break;
        case REQ_GET_LATENCY_TIMER:
            reply[0] = latency;
            n = 1;
            break;
        case 0x0C: // pins
            reply[0] = 0xFF;
            n = 1;
            break;
        default:
            return USB_ERROR_PIPE;
        }
        n = std::min<int>(n, length);
        std::copy(reply, reply + n, data);
        return n;
    }
    return USB_ERROR_PIPE;
}

int Chip::State::bulk_out(const unsigned char *data, int length, int *transferred)
{
    int64_t now = now_ns();
    tick(now);
    if (gone)
        return USB_ERROR_NO_DEVICE;
    // The first byte into an empty queue finishes one frame after the later of now and the last
    // delivery, which keeps queued bytes back to back.
    if (to_serial.empty())
        to_serial_next = std::max(now, last_delivered) + frame_ns();
    to_serial.insert(to_serial.end(), data, data + length);
    *transferred = length;
    return 0;
}

int Chip::State::bulk_in(std::unique_lock<std::mutex> &lock, unsigned char *data, int length, int *transferred,
                         unsigned int timeout_ms)
{
    int64_t deadline = timeout_ms ? now_ns() + int64_t(timeout_ms) * 1000000 : INT64_MAX;
    int done = 0;
    *transferred = 0;
    for (;;) {
        int64_t now = now_ns();
        tick(now);
        if (gone)
            return USB_ERROR_NO_DEVICE;
        int64_t latency_end = last_packet + int64_t(std::max<uint8_t>(latency, 1)) * 1000000;
        // A packet is due when a full payload waits or when the latency timer has run out since
        // the last packet; it may then carry only the two status bytes.
        if (to_host.size() >= size_t(DATA_PER_PACKET) || now >= latency_end) {
            long k = long(std::min<size_t>(DATA_PER_PACKET, to_host.size()));
            if (unplug_budget >= 0)
                k = std::min(k, unplug_budget);
            int size = STATUS_BYTES + int(k);
            // A packet that no longer fits fails an empty transfer with overflow, and ends a
            // partly filled one with what it already holds.
            if (length - done < size) {
                if (done == 0)
                    return USB_ERROR_OVERFLOW;
                return 0;
            }
            data[done] = MODEM_STATUS;
            data[done + 1] = line_status();
            std::copy(to_host.begin(), to_host.begin() + k, data + done + STATUS_BYTES);
            to_host.erase(to_host.begin(), to_host.begin() + k);
            done += size;
            *transferred = done;
            last_packet = now;
            if (k == 0)
                ++status_only;
            // The budget counts the data bytes still allowed out; reaching 0 unplugs the chip
            // after this packet is handed over.
            if (unplug_budget >= 0) {
                unplug_budget -= k;
                if (unplug_budget == 0) {
                    lose();
                    return 0;
                }
            }
            // A short packet or a full buffer ends the transfer, while full packets keep filling
            // it.
            if (size < PACKET_SIZE || done == length)
                return 0;
            continue;
        }
        if (now >= deadline)
            return USB_ERROR_TIMEOUT;
        int64_t t = std::min(next_event(now), deadline);
        // The model lock is dropped while waiting so other threads can use the bus; under the
        // virtual clock the wait only moves time forward.
        lock.unlock();
        wait_until_ns(t);
        lock.lock();
    }
}

// ---------------------------------------------------------------------------

Chip::Chip(SerialPeer *peer, std::string serial, Ids ids)
    : serial_(std::move(serial)), ids_(ids), s(new State)
{
    s->peer = peer;
}

Chip::~Chip()
{
    delete s;
}

uint32_t Chip::baud() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->divisor_taken ? s->rate : 0;
}

uint16_t Chip::line() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->line;
}

uint8_t Chip::latency_ms() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->latency;
}

std::vector<ControlRequest> Chip::requests() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->log;
}

void Chip::clear_requests()
{
    std::lock_guard<std::mutex> lock(model_mutex());
    s->log.clear();
}

bool Chip::kernel_driver_bound() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->kernel_driver;
}

int Chip::open_handles() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->handles;
}

bool Chip::claimed() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->claimed_by != nullptr;
}

long Chip::status_only_packets() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return s->status_only;
}

size_t Chip::waiting_for_host() const
{
    std::lock_guard<std::mutex> lock(model_mutex());
    s->tick(now_ns());
    return s->to_host.size();
}

void Chip::deny_open(int libusb_error)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    s->deny_open = libusb_error;
}

void Chip::unplug_after_bytes(long n)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    s->unplug_budget = n;
    // A budget of 0 unplugs at once, and a negative one turns the limit off.
    if (n == 0)
        s->lose();
}

void Chip::unplug()
{
    std::lock_guard<std::mutex> lock(model_mutex());
    s->lose();
}

} // namespace usbmodel
