// The link over a real FTDI chip, through libftdi1.
//
// libftdi's reads return whenever the chip sends a USB packet (every latency
// period), so the "n bytes or the read time-out" semantics of FT_Read and the
// receive-queue count are ours: a receive buffer per handle that every read
// and queue query tops up from the chip.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <ftdi.h>
#include <libusb.h>

#include "d2xx_backend.h"

namespace {

// An optional replacement clock for read time-outs, ftdi_seconds and ftdi_sleep; while it is null
// they use steady_clock, time() and sleep_for.
std::atomic<const D2xxClock *> clock_hook{nullptr};

// steady_clock has an arbitrary origin, so these values are only compared with each other (the
// read deadline) and never taken as a date.
int64_t clock_ms()
{
    if (const D2xxClock *c = clock_hook.load())
        return c->now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The FT_HANDLE given to callers points at one of these. rx holds the bytes pulled from the chip,
// rx_head counts how many of them reads have already consumed, and the pending bytes are
// rx[rx_head..end).
struct Link {
    ftdi_context *ctx = nullptr;
    std::vector<unsigned char> rx; // received, not yet read
    size_t rx_head = 0;
    ULONG read_timeout_ms = 0;     // 0: wait until all bytes are there
};

std::mutex registry_mutex;
// Every Link that ftdi_open has created and ftdi_close has not yet freed. Handles are checked
// against this set, so an unknown pointer gets FT_INVALID_HANDLE instead of being dereferenced.
std::set<Link *> links;

Link *link_of(FT_HANDLE h)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto *l = static_cast<Link *>(h);
    // The mutex guards only the set; the Link that is returned is used after the lock has been
    // released.
    return links.count(l) ? l : nullptr;
}

size_t pending(const Link *l)
{
    return l->rx.size() - l->rx_head;
}

// Moves whatever the chip has sent into the receive buffer.
bool pull(Link *l)
{
    unsigned char chunk[4096];
    // One ftdi_read_data call returns whatever the chip has delivered so far, which may be 0
    // bytes; a pull of 0 bytes still counts as success.
    int got = ftdi_read_data(l->ctx, chunk, sizeof chunk);
    if (got < 0)
        return false;
    // Once every buffered byte has been taken, the vector is emptied before appending, so consumed
    // bytes do not pile up at its front.
    if (l->rx_head > 0 && l->rx_head == l->rx.size()) {
        l->rx.clear();
        l->rx_head = 0;
    }
    l->rx.insert(l->rx.end(), chunk, chunk + got);
    return true;
}

// Copies min(n, pending) bytes and advances rx_head. For example, with 10 bytes pending and n = 4,
// it copies 4 and leaves 6. When the last pending byte is taken, the buffer resets to empty.
size_t take(Link *l, unsigned char *out, size_t n)
{
    size_t k = std::min(n, pending(l));
    if (k == 0)
        return 0; // an empty buffer has no data pointer to copy from
    std::memcpy(out, l->rx.data() + l->rx_head, k);
    l->rx_head += k;
    if (l->rx_head == l->rx.size()) {
        l->rx.clear();
        l->rx_head = 0;
    }
    return k;
}

void print_open_hint(int rc, ftdi_context *ctx)
{
    std::fprintf(stderr, "quillow: cannot open the FTDI device: %s (%d)\n", ftdi_get_error_string(ctx), rc);
    if (rc == -8 || rc == -4 || errno == EACCES)
        std::fprintf(stderr, "quillow: on Linux this is usually a permission problem: "
                             "install the udev rule from the README and plug the reader in again.\n");
}

// Walks libftdi's device list to the index-th entry, so index 2 with only two devices attached
// ends in FT_DEVICE_NOT_FOUND. The list is freed on every path, and the context is freed on every
// failure.
FT_STATUS ftdi_open(int index, FT_HANDLE *handle)
{
    *handle = nullptr;
    if (index < 0)
        return FT_DEVICE_NOT_FOUND;
    ftdi_context *ctx = ftdi_new();
    if (!ctx)
        return FT_INSUFFICIENT_RESOURCES;
    ftdi_device_list *list = nullptr;
    int count = ftdi_usb_find_all(ctx, &list, 0, 0);
    ftdi_device_list *entry = list;
    for (int i = 0; entry && i < index; ++i)
        entry = entry->next;
    if (count <= index || !entry) {
        ftdi_list_free(&list);
        ftdi_free(ctx);
        return FT_DEVICE_NOT_FOUND;
    }
    // This asks libftdi to detach any kernel driver bound to the interface before claiming it.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    int rc = ftdi_usb_open_dev(ctx, entry->dev);
    ftdi_list_free(&list);
    if (rc < 0) {
        print_open_hint(rc, ctx);
        ftdi_free(ctx);
        return FT_DEVICE_NOT_OPENED;
    }
    // The Link is registered only after a successful open, so link_of never sees one without a
    // context.
    auto *l = new Link;
    l->ctx = ctx;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        links.insert(l);
    }
    *handle = l;
    return FT_OK;
}

FT_STATUS ftdi_close(FT_HANDLE h)
{
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    {
        // The Link leaves the registry before its context is freed, so later calls with the same
        // handle get FT_INVALID_HANDLE.
        std::lock_guard<std::mutex> lock(registry_mutex);
        links.erase(l);
    }
    ftdi_usb_close(l->ctx);
    ftdi_free(l->ctx);
    delete l;
    return FT_OK;
}

// Buffered bytes are served first, then the chip is pulled until n bytes have arrived or the
// deadline passes. With a read time-out of 100 ms and n = 10, 4 buffered bytes are copied at once,
// and pulling continues until 6 more arrive or 100 ms have passed. With a time-out of 0 there is
// no deadline, so the loop ends only at n bytes or on an I/O error.
FT_STATUS ftdi_read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got)
{
    *got = 0;
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    auto *out = static_cast<unsigned char *>(buffer);
    // The deadline is set once, so the time-out covers the whole call rather than each pull.
    const int64_t deadline = clock_ms() + int64_t(l->read_timeout_ms);
    size_t done = take(l, out, n);
    while (done < n) {
        if (l->read_timeout_ms && clock_ms() >= deadline)
            break;
        // On an I/O error, the bytes already copied stay in the caller's buffer and are counted in
        // *got.
        if (!pull(l)) {
            *got = DWORD(done);
            return FT_IO_ERROR;
        }
        done += take(l, out + done, n - done);
    }
    *got = DWORD(done);
    return FT_OK;
}

FT_STATUS ftdi_write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *written)
{
    *written = 0;
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    // This is a single ftdi_write_data call, so *written is whatever libftdi reports for it.
    int rc = ftdi_write_data(l->ctx, static_cast<const unsigned char *>(buffer), int(n));
    if (rc < 0)
        return FT_IO_ERROR;
    *written = DWORD(rc);
    return FT_OK;
}

FT_STATUS ftdi_baud(FT_HANDLE h, ULONG baud)
{
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    return ftdi_set_baudrate(l->ctx, int(baud)) < 0 ? FT_INVALID_BAUD_RATE : FT_OK;
}

FT_STATUS ftdi_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity)
{
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    // Only the values defined in ftd2xx.h pass for bits and stop. Parity is cast straight to
    // libftdi's ftdi_parity_type, whose 0, 1 and 2 are none, odd and even, like the FT_PARITY_
    // constants.
    if ((bits != 7 && bits != 8) || (stop != 0 && stop != 2) || parity > 4)
        return FT_INVALID_PARAMETER;
    int rc = ftdi_set_line_property(l->ctx, bits == 7 ? BITS_7 : BITS_8,
                                    stop == 0 ? STOP_BIT_1 : STOP_BIT_2,
                                    static_cast<ftdi_parity_type>(parity));
    return rc < 0 ? FT_IO_ERROR : FT_OK;
}

FT_STATUS ftdi_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms)
{
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    // The read time-out is only stored here; ftdi_read enforces it. A write time-out of 0 leaves
    // libftdi's current write time-out unchanged.
    l->read_timeout_ms = read_ms;
    if (write_ms)
        l->ctx->usb_write_timeout = int(write_ms);
    return FT_OK;
}

FT_STATUS ftdi_latency(FT_HANDLE h, UCHAR ms)
{
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    return ftdi_set_latency_timer(l->ctx, ms) < 0 ? FT_IO_ERROR : FT_OK;
}

FT_STATUS ftdi_queue(FT_HANDLE h, DWORD *rx)
{
    *rx = 0;
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    // The chip is pulled once before counting, so the count includes bytes that arrived since the
    // last read. Those bytes stay buffered for the next ftdi_read.
    if (!pull(l))
        return FT_IO_ERROR;
    *rx = DWORD(pending(l));
    return FT_OK;
}

// There is no transmit count or event state, so tx and event are always 0.
FT_STATUS ftdi_status(FT_HANDLE h, DWORD *rx, DWORD *tx, DWORD *event)
{
    *tx = 0;
    *event = 0;
    return ftdi_queue(h, rx);
}

FT_STATUS ftdi_purge(FT_HANDLE h, ULONG mask)
{
    Link *l = link_of(h);
    if (!l)
        return FT_INVALID_HANDLE;
    int rc = 0;
    // If both bits are set, one combined flush is done; if one is set, only that direction is
    // flushed; if neither is set, nothing is called and rc stays 0.
    if ((mask & (FT_PURGE_RX | FT_PURGE_TX)) == (FT_PURGE_RX | FT_PURGE_TX))
        rc = ftdi_tcioflush(l->ctx);
    else if (mask & FT_PURGE_RX)
        rc = ftdi_tciflush(l->ctx);
    else if (mask & FT_PURGE_TX)
        rc = ftdi_tcoflush(l->ctx);
    // The local receive buffer is dropped too; otherwise bytes pulled before the purge would still
    // come back from later reads.
    if (mask & FT_PURGE_RX) {
        l->rx.clear();
        l->rx_head = 0;
    }
    return rc < 0 ? FT_IO_ERROR : FT_OK;
}

// The device list, as the last FT_CreateDeviceInfoList found it.
std::mutex list_mutex;
// Replaced as a whole by each ftdi_create_list and read by ftdi_get_list, both under list_mutex.
std::vector<FT_DEVICE_LIST_INFO_NODE> device_list;

// Devices are gathered into a local vector without the lock, then the shared list is swapped in
// under it, so readers see either the old list or the new one. If the search finds nothing or
// fails, the list becomes empty, *count becomes 0 and the result is still FT_OK.
FT_STATUS ftdi_create_list(DWORD *count)
{
    *count = 0;
    std::vector<FT_DEVICE_LIST_INFO_NODE> found;
    ftdi_context *ctx = ftdi_new();
    if (!ctx)
        return FT_INSUFFICIENT_RESOURCES;
    ftdi_device_list *list = nullptr;
    if (ftdi_usb_find_all(ctx, &list, 0, 0) > 0) {
        for (ftdi_device_list *e = list; e; e = e->next) {
            FT_DEVICE_LIST_INFO_NODE node;
            std::memset(&node, 0, sizeof node);
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(e->dev, &desc) == 0)
                node.ID = (ULONG(desc.idVendor) << 16) | desc.idProduct;
            // The USB bus number goes in the high half and the device address in the low half, so
            // bus 1, address 5 gives 0x00010005.
            node.LocId = (DWORD(libusb_get_bus_number(e->dev)) << 16) | libusb_get_device_address(e->dev);
            ftdi_usb_get_strings(ctx, e->dev, nullptr, 0, node.Description, sizeof node.Description,
                                 node.SerialNumber, sizeof node.SerialNumber);
            // The last byte is forced to zero in case a string filled its whole field.
            node.SerialNumber[sizeof node.SerialNumber - 1] = 0;
            node.Description[sizeof node.Description - 1] = 0;
            found.push_back(node);
        }
    }
    ftdi_list_free(&list);
    ftdi_free(ctx);
    std::lock_guard<std::mutex> lock(list_mutex);
    device_list = found;
    *count = DWORD(device_list.size());
    return FT_OK;
}

// On entry *count is the caller's room; on return it is the total number of devices, which can be
// larger than the number copied. With room for 1 and 3 devices listed, one node is copied and
// *count becomes 3. An empty list gives FT_DEVICE_NOT_FOUND.
FT_STATUS ftdi_get_list(FT_DEVICE_LIST_INFO_NODE *nodes, DWORD *count)
{
    DWORD room = *count;
    std::lock_guard<std::mutex> lock(list_mutex);
    DWORD n = std::min<DWORD>(room, DWORD(device_list.size()));
    for (DWORD i = 0; i < n; ++i)
        nodes[i] = device_list[i];
    *count = DWORD(device_list.size());
    return device_list.empty() ? FT_DEVICE_NOT_FOUND : FT_OK;
}

long ftdi_seconds()
{
    // With a hook installed, the hook's milliseconds are divided by 1000 and truncated, so 2999 ms
    // reads as 2 s.
    if (const D2xxClock *c = clock_hook.load())
        return long(c->now_ms() / 1000);
    return long(std::time(nullptr));
}

void ftdi_sleep(DWORD ms)
{
    if (const D2xxClock *c = clock_hook.load()) {
        c->sleep_ms(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const D2xxBackend ftdi_backend = {
    "libftdi1",
    ftdi_open,
    ftdi_close,
    ftdi_read,
    ftdi_write,
    ftdi_baud,
    ftdi_characteristics,
    ftdi_timeouts,
    ftdi_latency,
    ftdi_queue,
    ftdi_status,
    ftdi_purge,
    ftdi_create_list,
    ftdi_get_list,
    ftdi_seconds,
    ftdi_sleep,
};

} // namespace

const D2xxBackend *d2xx_ftdi_backend()
{
    return &ftdi_backend;
}

void d2xx_ftdi_set_clock(const D2xxClock *clock)
{
    clock_hook.store(clock);
}
