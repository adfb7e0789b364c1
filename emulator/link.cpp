// The link between host and reader: timing on the virtual or real clock,
// cutting the host's bytes into packets for the protocol in use, the link
// faults, and the D2XX backend over the installed device.
#include "device_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace emu {

namespace {

constexpr int64_t kPollStepUs = 1000; // virtual time that an empty queue poll lets pass
// Fixed base that b_seconds adds the virtual clock's whole seconds to when the link is not paced,
// so the seconds clock starts from this count rather than from zero.
constexpr long kEpoch = 1700000000;

// Source of handle tokens: each b_open takes the current value and advances it by 0x10, so a
// reopened port gets a different token from the one it had before.
std::atomic<uintptr_t> next_token{0x5100};

} // namespace

// MSB-first CRC-16 with polynomial 0x1021 and initial value 0, one byte per step through a
// 256-entry table built on the first call. Each entry is the register after shifting byte i
// through eight bits; the loop folds the next input byte into the register's high byte and looks
// that up.
uint16_t crc16_xmodem(const uint8_t *p, size_t n)
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

// Writes the CRC of the first length-2 bytes into the last two, high byte first, so length must be
// at least 2. crc_matches recomputes the same span and compares in the same byte order.
void stamp_crc(uint8_t *packet, int length)
{
    uint16_t crc = crc16_xmodem(packet, size_t(length - 2));
    packet[length - 2] = uint8_t(crc >> 8);
    packet[length - 1] = uint8_t(crc);
}

bool crc_matches(const uint8_t *packet, int length)
{
    uint16_t crc = crc16_xmodem(packet, size_t(length - 2));
    return packet[length - 2] == uint8_t(crc >> 8) && packet[length - 1] == uint8_t(crc);
}

// Every call name is logged in calls, failing or not. failing maps a name to a countdown: each
// call decrements it, and the call that brings it to zero or below fails once and removes the
// entry. Example: failing["FT_Read"] = 3 lets two reads through and fails the third.
bool DeviceState::call_fails(const char *name)
{
    calls.push_back(name);
    if (failing.empty())
        return false;
    auto it = failing.find(name);
    if (it == failing.end())
        return false;
    if (--it->second > 0)
        return false;
    failing.erase(it);
    return true;
}

// Keeps pending sorted by at_us. The scan back from the end stops at the first segment not later
// than s, so a segment with an equal time goes after those already queued. seq numbers segments in
// scheduling order.
void DeviceState::schedule(Segment s)
{
    s.seq = ++seq;
    auto it = pending.end();
    while (it != pending.begin() && std::prev(it)->at_us > s.at_us)
        --it;
    pending.insert(it, std::move(s));
}

// A short_replies entry keyed by the current packet count cuts that many bytes off the end (all of
// them if it is larger), and an emptied reply is dropped. When unpaced, a reply already due with
// nothing queued ahead of it goes straight into rx; otherwise it becomes a segment.
void DeviceState::reply(int64_t at, std::vector<uint8_t> bytes)
{
    auto sr = short_replies.find(count);
    if (sr != short_replies.end())
        bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), size_t(sr->second)));
    if (bytes.empty())
        return;
    if (!paced() && at <= now() && pending.empty()) {
        // Compacts rx only once the read head has passed half the buffer, so appends don't grow rx
        // without bound and the cost of the erase is spread over many reads.
        if (rx_head && rx_head >= rx.size() / 2) {
            rx.erase(rx.begin(), rx.begin() + rx_head);
            rx_head = 0;
        }
        rx.insert(rx.end(), bytes.begin(), bytes.end());
        return;
    }
    Segment s{at, 0, 0, std::move(bytes), 0};
    // Paced replies share one line: a reply can't start before the previous one has finished
    // (dev_line_free), and it drains at us_per_byte, with a floor of 1 µs. Example: if
    // wire_us(1000) is 10000, each byte takes 10 µs and a 72-byte reply holds the line for 720 µs.
    if (paced()) {
        s.at_us = std::max(at, dev_line_free);
        s.us_per_byte = std::max<int64_t>(1, wire_us(1000) / 1000);
        dev_line_free = s.at_us + int64_t(s.data.size()) * s.us_per_byte;
    }
    schedule(std::move(s));
}

// A whole packet with a good start byte and CRC: logged, counted for the
// faults, and handed to the protocol.
void DeviceState::on_packet(const uint8_t *p, int length, int64_t arrive_us)
{
    // count is raised first, so the faults keyed by packet number (short_replies, silence_from,
    // unplug_after) see this packet's 1-based number.
    ++count;
    Device::Command logged{};
    std::memcpy(logged.bytes, p, size_t(length));
    logged.length = length;
    logged.at_ms = arrive_us / 1000;
    commands.push_back(logged);
    // From packet silence_from on, packets are still logged and counted, but the protocol never
    // runs and nothing is answered; a silence_from of 0 turns this off.
    if (silence_from && count >= silence_from)
        return;
    // A command can't start while the device is busy (after an erase sets busy_until), so its
    // reply time is the later of arrival and busy_until.
    const int64_t t = std::max(arrive_us, busy_until);
    if (length == kPacket72)
        run72(p, t);
    else
        run140(p, t);
    // This packet's reply is still queued; the unplug is only marked here, and host_write stops
    // taking packets after it.
    if (unplug_after && count == unplug_after) {
        unplug_after = 0;
        unplug_when_read = true;
    }
}

// frame and frame_fill keep a partial packet between writes. A full frame with a wrong start byte
// or CRC is dropped, and collection restarts at the next byte with no search for a start byte.
// Example: with 72-byte packets and frame_fill 50, a 30-byte write completes the frame with 22
// bytes, runs it, and keeps 8 as the start of the next.
void DeviceState::host_write(const uint8_t *p, size_t n)
{
    const int length = packet_length();
    int64_t start = now();
    // When paced, a write queues behind earlier writes on the host-to-device line.
    if (paced())
        start = std::max(start, host_line_free);
    size_t done = 0;
    while (done < n) {
        size_t run = std::min<size_t>(n - done, size_t(length - frame_fill));
        copy_bytes(frame + frame_fill, p + done, run);
        frame_fill += int(run);
        done += run;
        if (frame_fill < length)
            break;
        frame_fill = 0;
        if (frame[0] != 0x55 || !crc_matches(frame, length))
            continue;
        // A packet arrives when its last byte has crossed the wire, counted from the start of this
        // write; unpaced, every packet of a write arrives at the same instant.
        int64_t arrive = paced() ? start + wire_us(done) : start;
        on_packet(frame, length, arrive);
        if (unplug_when_read)
            break; // the device is on its way out: nothing after it arrives
    }
    if (paced())
        host_line_free = start + wire_us(n);
}

// Moves due bytes from pending into rx in order. A paced segment releases only the bytes whose
// time has come and, while unfinished, stops the scan so later segments can't overtake it; unpaced
// segments (us_per_byte 0) go in whole. Example: a segment at 1000 µs with 10 µs per byte, checked
// at 1255 µs, has released 25 bytes.
void DeviceState::deliver()
{
    const int64_t t = now();
    while (!pending.empty()) {
        Segment &s = pending.front();
        if (s.at_us > t)
            break;
        size_t avail = s.data.size();
        if (s.us_per_byte)
            avail = std::min<size_t>(avail, size_t((t - s.at_us) / s.us_per_byte));
        if (avail > s.pos) {
            rx.insert(rx.end(), s.data.begin() + s.pos, s.data.begin() + avail);
            s.pos = avail;
        }
        if (s.pos < s.data.size())
            break;
        pending.pop_front();
    }
}

// Copies up to n unread bytes from rx_head on; once everything has been read, rx is emptied so
// that the head goes back to 0.
size_t DeviceState::take(uint8_t *out, size_t n)
{
    size_t k = std::min(n, readable());
    if (k)
        std::memcpy(out, rx.data() + rx_head, k);
    rx_head += k;
    if (rx_head == rx.size()) {
        rx.clear();
        rx_head = 0;
    }
    return k;
}

// Drops everything in flight in both directions and marks every handle dead, so later calls
// through with_handle return FT_IO_ERROR; the handles stay listed until closed.
void DeviceState::do_unplug()
{
    unplugged = true;
    rx.clear();
    rx_head = 0;
    pending.clear();
    frame_fill = 0;
    for (auto &h : handles)
        h.dead = true;
}

// ---------------------------------------------------------------------------
// The D2XX backend.

namespace {

// Set by install() and preferred over the environment device; the release store in install pairs
// with the acquire load in current().
std::atomic<Device *> installed{nullptr};
std::mutex env_mutex;
Device *env_device = nullptr; // the process's device from QUILLOW_EMULATOR, kept until exit

Device *current()
{
    if (Device *dev = installed.load(std::memory_order_acquire))
        return dev;
    std::lock_guard<std::mutex> lock(env_mutex);
    return env_device;
}

// Runs op on the device and handle, with the common checks: logging, injected
// failures, stale handles, unplugged device.
template <class F> FT_STATUS with_handle(const char *name, FT_HANDLE h, F &&op)
{
    Device *dev = current();
    if (!dev)
        return FT_INVALID_HANDLE;
    DeviceState *s = dev->state();
    std::unique_lock<std::mutex> lock(s->m);
    // Injected failures are checked before the handle lookup, so a countdown advances even for a
    // call with a bad handle.
    if (s->call_fails(name))
        return FT_IO_ERROR;
    Handle *handle = s->find(h);
    if (!handle)
        return FT_INVALID_HANDLE;
    if (handle->dead || s->unplugged)
        return FT_IO_ERROR;
    // op gets the lock so it can drop it while waiting, as b_read does; end_of_call runs only when
    // op was reached, never on the early error returns.
    FT_STATUS status = op(s, handle, lock);
    s->end_of_call();
    return status;
}

// Only index 0 exists and only one live handle at a time; dead handles left by an unplug don't
// count as in use. pending_tx goes into the new handle, and pending_rx zero bytes enter the
// receive queue at once; both counts are used once and cleared. frame_fill is reset so a partial
// packet from an earlier handle can't join the new stream.
FT_STATUS b_open(int index, FT_HANDLE *out)
{
    *out = nullptr;
    Device *dev = current();
    if (!dev)
        return FT_DEVICE_NOT_FOUND;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_Open"))
        return FT_IO_ERROR;
    if (index != 0 || s->unplugged)
        return FT_DEVICE_NOT_FOUND;
    if (s->link_session)
        return FT_DEVICE_NOT_OPENED; // in use
    for (const auto &h : s->handles)
        if (!h.dead)
            return FT_DEVICE_NOT_OPENED; // in use
    Handle h{next_token.fetch_add(0x10), 0, s->pending_tx, false};
    s->handles.push_back(h);
    s->frame_fill = 0;
    if (s->pending_rx) {
        s->schedule(Segment{s->now(), 0, 0, std::vector<uint8_t>(s->pending_rx, 0x00), 0});
        s->deliver();
    }
    s->pending_rx = s->pending_tx = 0;
    *out = reinterpret_cast<FT_HANDLE>(h.token);
    return FT_OK;
}

// Unlike with_handle, closing also works on a dead handle or an unplugged device, so a handle can
// always be given back; persist() runs after each successful close.
FT_STATUS b_close(FT_HANDLE h)
{
    Device *dev = current();
    if (!dev)
        return FT_INVALID_HANDLE;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_Close"))
        return FT_IO_ERROR;
    Handle *handle = s->find(h);
    if (!handle)
        return FT_INVALID_HANDLE;
    s->handles.erase(s->handles.begin() + (handle - s->handles.data()));
    s->persist();
    return FT_OK;
}

// Loops until n bytes are read or the handle's read time-out passes; a time-out still returns
// FT_OK with the short count. With a time-out of 0 it returns what is already there.
FT_STATUS b_read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got)
{
    *got = 0;
    return with_handle("FT_Read", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &lock) {
        uint8_t *out = static_cast<uint8_t *>(buffer);
        const int64_t deadline = s->now() + int64_t(handle->read_timeout_ms) * 1000;
        size_t done = 0;
        for (;;) {
            s->deliver();
            done += s->take(out + done, n - done);
            if (done == n)
                break;
            int64_t t = s->now();
            if (t >= deadline)
                break;
            if (!s->paced()) {
                // Nothing more now: the clock jumps to the next arrival or the deadline.
                int64_t next = s->pending.empty() ? deadline : std::min(deadline, s->pending.front().at_us);
                s->virt_us = std::max(t, next);
                continue;
            }
            // Paced, it sleeps with the lock released until the bytes this read still needs should
            // be on the wire, at least 100 µs and at most until the deadline. Example: a segment
            // at 5000 µs, 10 µs per byte, pos 20 and 30 bytes still wanted wakes at 5000 + 50 × 10
            // = 5500 µs.
            int64_t wake = deadline;
            if (!s->pending.empty()) {
                const Segment &seg = s->pending.front();
                size_t want = std::min(seg.data.size(), seg.pos + (n - done));
                wake = std::min(wake, std::max(seg.at_us + int64_t(want) * seg.us_per_byte, t + 100));
            }
            // Another thread may close or reopen while the lock is free, so the handle is looked
            // up again by its token; if it is gone or dead, the read ends with FT_IO_ERROR and the
            // bytes already copied.
            uintptr_t token = handle->token;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(wake - t));
            lock.lock();
            handle = s->find(reinterpret_cast<FT_HANDLE>(token));
            if (!handle || handle->dead || s->unplugged) {
                *got = DWORD(done);
                return FT_STATUS(FT_IO_ERROR);
            }
        }
        *got = DWORD(done);
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *written)
{
    *written = 0;
    return with_handle("FT_Write", h, [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
        // Delivering first empties the due segments, so that an unpaced reply triggered by this
        // write can go straight into rx behind them rather than ahead.
        s->deliver();
        DWORD through = n;
        // short_write_nth counts FT_Write calls; on that call only, at most short_write_count
        // bytes go through and *written reports that smaller number, then the fault disarms.
        if (s->short_write_nth && ++s->write_calls == s->short_write_nth) {
            s->short_write_nth = 0;
            through = std::min(n, s->short_write_count);
        }
        s->host_write(static_cast<const uint8_t *>(buffer), through);
        *written = through;
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_set_baud_rate(FT_HANDLE h, ULONG baud)
{
    return with_handle("FT_SetBaudRate", h, [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
        // A rate of 0 is refused; the rate is kept both in baud and in the recorded settings.
        if (!baud)
            return FT_STATUS(FT_INVALID_BAUD_RATE);
        s->baud = uint32_t(baud);
        s->settings.baud = int64_t(baud);
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop_bits, UCHAR parity)
{
    return with_handle("FT_SetDataCharacteristics", h,
                       [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
                           s->settings.data_bits = bits;
                           s->settings.stop_bits = stop_bits;
                           s->settings.parity = parity;
                           return FT_STATUS(FT_OK);
                       });
}

FT_STATUS b_set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms)
{
    // Of these, only the read time-out changes behaviour (b_read's deadline); the write time-out
    // is only recorded.
    return with_handle("FT_SetTimeouts", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &) {
        handle->read_timeout_ms = read_ms;
        s->settings.read_timeout_ms = int64_t(read_ms);
        s->settings.write_timeout_ms = int64_t(write_ms);
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_set_latency_timer(FT_HANDLE h, UCHAR ms)
{
    return with_handle("FT_SetLatencyTimer", h,
                       [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
                           s->settings.latency_ms = ms;
                           return FT_STATUS(FT_OK);
                       });
}

FT_STATUS b_get_queue_status(FT_HANDLE h, DWORD *rx)
{
    *rx = 0;
    return with_handle("FT_GetQueueStatus", h, [&](DeviceState *s, Handle *, std::unique_lock<std::mutex> &) {
        s->deliver();
        *rx = DWORD(s->readable());
        if (!*rx && !s->paced()) {
            // A poll of an empty queue lets a little virtual time pass, so
            // that loops polling against the seconds clock come to an end.
            int64_t step = kPollStepUs;
            // The step stops at the next segment's start, so a poll never skips past an arrival.
            // Example: 300 µs before the next segment, the clock moves 300 µs and that segment is
            // delivered within the same call.
            if (!s->pending.empty() && s->pending.front().at_us > s->virt_us)
                step = std::min(step, s->pending.front().at_us - s->virt_us);
            s->virt_us += step;
            s->deliver();
        }
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_get_status(FT_HANDLE h, DWORD *rx, DWORD *tx, DWORD *event)
{
    *rx = *tx = *event = 0;
    return with_handle("FT_GetStatus", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &) {
        // The event word is always left at 0.
        s->deliver();
        *rx = DWORD(s->readable());
        *tx = handle->tx_waiting;
        return FT_STATUS(FT_OK);
    });
}

FT_STATUS b_purge(FT_HANDLE h, ULONG mask)
{
    return with_handle("FT_Purge", h, [&](DeviceState *s, Handle *handle, std::unique_lock<std::mutex> &) {
        // Due bytes are delivered first so that they are discarded too; bytes not yet due stay
        // pending and arrive later.
        if (mask & FT_PURGE_RX) {
            s->deliver();
            s->rx.clear();
            s->rx_head = 0;
        }
        if (mask & FT_PURGE_TX) {
            handle->tx_waiting = 0;
            // A TX purge also throws away a partly collected packet.
            s->frame_fill = 0;
        }
        return FT_STATUS(FT_OK);
    });
}

// The serials listed: this device (when plugged), then the extra ones.
std::vector<std::string> listed(DeviceState *s)
{
    std::vector<std::string> v;
    if (!s->unplugged)
        v.push_back(s->config.serial);
    v.insert(v.end(), s->extra.begin(), s->extra.end());
    return v;
}

FT_STATUS b_create_device_info_list(DWORD *count)
{
    *count = 0;
    Device *dev = current();
    // With no device the list is empty and the call still succeeds.
    if (!dev)
        return FT_OK;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_CreateDeviceInfoList"))
        return FT_IO_ERROR;
    *count = DWORD(listed(s).size());
    return FT_OK;
}

FT_STATUS b_get_device_info_list(FT_DEVICE_LIST_INFO_NODE *nodes, DWORD *count)
{
    // room is the caller's array size; on return *count holds the total listed, which can exceed
    // room while only room nodes are filled. Node 0 is this device when plugged; it is flagged as
    // open and carries the first handle's token whenever a handle exists, even a dead one.
    DWORD room = *count;
    *count = 0;
    Device *dev = current();
    if (!dev)
        return FT_OK;
    DeviceState *s = dev->state();
    std::lock_guard<std::mutex> lock(s->m);
    if (s->call_fails("FT_GetDeviceInfoList"))
        return FT_IO_ERROR;
    std::vector<std::string> serials = listed(s);
    for (DWORD i = 0; i < room && i < serials.size(); ++i) {
        FT_DEVICE_LIST_INFO_NODE &node = nodes[i];
        std::memset(&node, 0, sizeof node);
        bool self = i == 0 && !s->unplugged;
        node.Flags = self && !s->handles.empty() ? 1 : 0;
        node.Type = 5;
        node.ID = 0x04036001;
        node.LocId = 0x11 + i;
        std::strncpy(node.SerialNumber, serials[i].c_str(), sizeof node.SerialNumber - 1);
        std::strncpy(node.Description, "FT232R USB UART", sizeof node.Description - 1);
        node.ftHandle = self && !s->handles.empty() ? reinterpret_cast<FT_HANDLE>(s->handles[0].token) : nullptr;
    }
    *count = DWORD(serials.size());
    return FT_OK;
}

long b_seconds()
{
    Device *dev = current();
    // Paced or without a device, seconds are the real clock's; otherwise they follow the virtual
    // clock, so loops timing out on seconds move with virtual time.
    if (!dev || dev->config().link == LinkMode::Paced)
        return long(std::time(nullptr));
    return kEpoch + long(dev->now_ms() / 1000);
}

void b_sleep(DWORD ms)
{
    Device *dev = current();
    // Unpaced, sleeping costs no real time: it only advances the virtual clock.
    if (!dev || dev->config().link == LinkMode::Paced) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    dev->advance_ms(ms);
}

const D2xxBackend emulator_backend = {
    "emulator",
    b_open,
    b_close,
    b_read,
    b_write,
    b_set_baud_rate,
    b_set_data_characteristics,
    b_set_timeouts,
    b_set_latency_timer,
    b_get_queue_status,
    b_get_status,
    b_purge,
    b_create_device_info_list,
    b_get_device_info_list,
    b_seconds,
    b_sleep,
};

} // namespace

void install(Device *device)
{
    // Nothing here takes ownership of device; the caller keeps it alive until uninstall.
    installed.store(device, std::memory_order_release);
    d2xx_set_backend(&emulator_backend);
}

void uninstall()
{
    installed.store(nullptr, std::memory_order_release);
    d2xx_set_backend(nullptr);
}

const D2xxBackend *backend()
{
    return &emulator_backend;
}

const D2xxBackend *backend_from_env(const char *text)
{
    Config config;
    std::string error;
    Device *dev = nullptr;
    // A null text counts as empty. On a parse error the message goes to standard error and
    // env_device stays null, so calls find no device, but the emulator backend is still returned.
    if (parse_config(text ? text : "", &config, &error))
        dev = new Device(config);
    else
        std::fprintf(stderr, "quillow: QUILLOW_EMULATOR: %s\n", error.c_str());
    std::lock_guard<std::mutex> lock(env_mutex);
    env_device = dev; // never freed: the process's reader lives until exit
    return &emulator_backend;
}

} // namespace emu
