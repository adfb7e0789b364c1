// The libusb-1.0 calls that libftdi1 makes, over the model bus. Built as a
// library with libusb's soname, so that a test process that links it loads
// it in place of the system's libusb.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include <libusb.h>

#include "model_internal.h"

using namespace usbmodel;

// Contexts carry nothing; libusb_init and libusb_exit only count them.
struct libusb_context {
    int unused;
};

// A device names its chip by bus id, so after the chip leaves the bus the lookup finds nothing.
// refs starts at 1 from the device list.
struct libusb_device {
    uint64_t chip_id;
    uint8_t address;
    int refs;
};

// A handle holds a device reference taken in libusb_open, and records whether the kernel driver
// comes back on release.
struct libusb_device_handle {
    libusb_device *dev;
    bool auto_detach;
    bool reattach; // the kernel driver was detached at claim and goes back at release
};

namespace {

const uint8_t BUS_NUMBER = 1;
// Each control transfer costs 1 ms of model time.
const int64_t CONTROL_NS = 1000000;
// Bulk IN is on endpoint 1 and bulk OUT on endpoint 2, as the config descriptor lists them.
const uint8_t EP_IN = 0x81;
const uint8_t EP_OUT = 0x02;
const char MANUFACTURER[] = "FTDI";
const char PRODUCT[] = "FT232R USB UART";

// Attached chips by bus identity, in the order of attachment.
std::map<uint64_t, Chip *> &bus()
{
    static std::map<uint64_t, Chip *> chips;
    return chips;
}
// Ids start at 1 and addresses at 2, and both count up once per attachment.
uint64_t next_id = 1;
uint8_t next_address = 2;
// These count open contexts and device structures, and are read back through live_contexts and
// live_devices.
int contexts = 0;
int devices = 0;

Chip *chip_of(const libusb_device *dev)
{
    auto it = bus().find(dev->chip_id);
    return it == bus().end() ? nullptr : it->second;
}

// The chip behind a handle, nullptr once it is off the bus or gone.
Chip::State *live_state(libusb_device_handle *h)
{
    Chip *c = h ? chip_of(h->dev) : nullptr;
    if (!c || c->state()->gone)
        return nullptr;
    return c->state();
}

// config comes first, so the pointer handed out can be cast back to the whole block when it is
// freed.
struct ConfigBlock {
    libusb_config_descriptor config;
    libusb_interface iface;
    libusb_interface_descriptor alt;
    libusb_endpoint_descriptor ep[2];
};

} // namespace

namespace usbmodel {

void attach(Chip *chip)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    Chip::State *s = chip->state();
    s->id = next_id++;
    s->address = next_address++;
    bus()[s->id] = chip;
}

void detach(Chip *chip)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    // Losing the chip first ends its session with the peer. Handles still open then find no chip
    // and report no device.
    chip->state()->lose();
    bus().erase(chip->state()->id);
}

int live_contexts()
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return contexts;
}

int live_devices()
{
    std::lock_guard<std::mutex> lock(model_mutex());
    return devices;
}

} // namespace usbmodel

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    ++contexts;
    if (ctx)
        *ctx = new libusb_context{0};
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    --contexts;
    delete ctx;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    std::vector<libusb_device *> found;
    for (auto &entry : bus()) {
        Chip::State *s = entry.second->state();
        // Ticking notices a peer that has gone away, so an unplugged chip drops out of the list.
        s->tick(now_ns());
        if (!s->gone)
            found.push_back(new libusb_device{entry.first, s->address, 1});
    }
    // Every listed device counts as live until its last reference is dropped.
    devices += int(found.size());
    // One extra zeroed slot ends the list with a null pointer, which libusb_free_device_list walks
    // up to.
    auto **out = static_cast<libusb_device **>(std::calloc(found.size() + 1, sizeof(libusb_device *)));
    std::copy(found.begin(), found.end(), out);
    *list = out;
    return ssize_t(found.size());
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    ++dev->refs;
    return dev;
}

// The caller holds the model lock; dropping the last reference frees the device and lowers the
// live count.
static void unref_locked(libusb_device *dev)
{
    if (--dev->refs == 0) {
        --devices;
        delete dev;
    }
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    if (!dev)
        return;
    std::lock_guard<std::mutex> lock(model_mutex());
    unref_locked(dev);
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    if (unref_devices) {
        std::lock_guard<std::mutex> lock(model_mutex());
        for (libusb_device **d = list; *d; ++d)
            unref_locked(*d);
    }
    std::free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, libusb_device_descriptor *desc)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    Chip *c = chip_of(dev);
    // A device whose chip has left the bus still gets a descriptor, with vendor, product and
    // release set to 0.
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = c ? c->ids().vendor : 0;
    desc->idProduct = c ? c->ids().product : 0;
    desc->bcdDevice = c ? c->ids().release : 0;
    // String indexes 1, 2 and 3 are the ones libusb_get_string_descriptor_ascii answers.
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *, uint8_t index, libusb_config_descriptor **config)
{
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Builds a fresh block on each call, which libusb_free_config_descriptor frees.
    auto *b = new ConfigBlock;
    std::memset(b, 0, sizeof *b);
    for (int i = 0; i < 2; ++i) {
        libusb_endpoint_descriptor &e = b->ep[i];
        e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        e.bDescriptorType = LIBUSB_DT_ENDPOINT;
        e.bEndpointAddress = i == 0 ? EP_IN : EP_OUT;
        e.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        e.wMaxPacketSize = PACKET_SIZE;
    }
    b->alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    b->alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    b->alt.bNumEndpoints = 2;
    b->alt.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    b->alt.bInterfaceSubClass = 0xFF;
    b->alt.bInterfaceProtocol = 0xFF;
    b->alt.iInterface = 2;
    b->alt.endpoint = b->ep;
    b->iface.altsetting = &b->alt;
    b->iface.num_altsetting = 1;
    b->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    b->config.bDescriptorType = LIBUSB_DT_CONFIG;
    // 9 + 9 + 2 × 7 = 32 bytes, covering the configuration, interface and both endpoint
    // descriptors.
    b->config.wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE;
    b->config.bNumInterfaces = 1;
    b->config.bConfigurationValue = 1;
    b->config.bmAttributes = 0xA0;
    b->config.MaxPower = 45;
    b->config.interface = &b->iface;
    *config = &b->config;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor *config)
{
    delete reinterpret_cast<ConfigBlock *>(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *)
{
    return BUS_NUMBER;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    return dev->address;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    Chip *c = chip_of(dev);
    if (!c || c->state()->gone)
        return LIBUSB_ERROR_NO_DEVICE;
    // An error set through deny_open is returned as it stands, before any reference is taken.
    if (c->state()->deny_open)
        return c->state()->deny_open;
    // The handle keeps its own reference, so freeing the device list with unref leaves this device
    // alive.
    ++dev->refs;
    ++c->state()->handles;
    *handle = new libusb_device_handle{dev, false, false};
    return 0;
}

static void release_locked(libusb_device_handle *h, Chip::State *s)
{
    // Only the handle holding the claim releases it. Ending the session detaches the peer, and a
    // driver detached at claim time is bound again.
    if (s->claimed_by != h)
        return;
    s->claimed_by = nullptr;
    s->end_session();
    if (h->reattach)
        s->kernel_driver = true;
    h->reattach = false;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *h)
{
    if (!h)
        return;
    std::lock_guard<std::mutex> lock(model_mutex());
    if (Chip *c = chip_of(h->dev)) {
        Chip::State *s = c->state();
        if (s->claimed_by == h) {
            // Closing drops the claim; only a release gives the driver back.
            h->reattach = false;
            release_locked(h, s);
        }
        --s->handles;
    }
    // Drops the reference taken in libusb_open; the handle count falls only while the chip is
    // still on the bus.
    unref_locked(h->dev);
    delete h;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *h, int *config)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    if (!live_state(h))
        return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return 0;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *h, int config)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    if (!live_state(h))
        return LIBUSB_ERROR_NO_DEVICE;
    // -1 is accepted along with the single configuration 1.
    return config == 1 || config == -1 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *h, int enable)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    h->auto_detach = enable != 0;
    return 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *h, int iface)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    Chip::State *s = live_state(h);
    if (!s)
        return LIBUSB_ERROR_NO_DEVICE;
    // Only interface 0 exists, and detaching an already detached driver reports not found.
    if (iface != 0 || !s->kernel_driver)
        return LIBUSB_ERROR_NOT_FOUND;
    s->kernel_driver = false;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *h, int iface)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    Chip::State *s = live_state(h);
    if (!s)
        return LIBUSB_ERROR_NO_DEVICE;
    if (iface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    // Claiming twice from the same handle succeeds, while another handle's claim makes this one
    // busy.
    if (s->claimed_by == h)
        return 0;
    if (s->claimed_by)
        return LIBUSB_ERROR_BUSY;
    // A bound kernel driver blocks the claim unless auto-detach was turned on. In that case the
    // driver is detached and marked to come back at release.
    if (s->kernel_driver) {
        if (!h->auto_detach)
            return LIBUSB_ERROR_BUSY;
        s->kernel_driver = false;
        h->reattach = true;
    }
    // A peer that cannot be attached counts as an unplug.
    if (!s->begin_session()) {
        s->lose();
        return LIBUSB_ERROR_NO_DEVICE;
    }
    s->claimed_by = h;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *h, int iface)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    // Releasing still drops the claim on a gone chip, but then reports no device.
    Chip *c = chip_of(h->dev);
    if (!c)
        return LIBUSB_ERROR_NO_DEVICE;
    Chip::State *s = c->state();
    if (iface != 0 || s->claimed_by != h)
        return LIBUSB_ERROR_NOT_FOUND;
    release_locked(h, s);
    return s->gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *h, uint8_t type, uint8_t request, uint16_t value,
                                        uint16_t index, unsigned char *data, uint16_t length, unsigned int)
{
    std::unique_lock<std::mutex> lock(model_mutex());
    Chip::State *s = live_state(h);
    if (!s)
        return LIBUSB_ERROR_NO_DEVICE;
    // The trailing timeout argument is not used.
    int rc = s->control(type, request, value, index, data, length);
    // A control transfer takes a full-speed frame.
    lock.unlock();
    // The lock is dropped before the 1 ms wait so other threads can use the model meanwhile.
    wait_until_ns(now_ns() + CONTROL_NS);
    return rc;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *h, unsigned char endpoint, unsigned char *data,
                                     int length, int *transferred, unsigned int timeout)
{
    std::unique_lock<std::mutex> lock(model_mutex());
    int dummy = 0;
    // A null transferred pointer is allowed; the count then goes to a local.
    if (!transferred)
        transferred = &dummy;
    *transferred = 0;
    Chip::State *s = live_state(h);
    if (!s)
        return LIBUSB_ERROR_NO_DEVICE;
    // Bulk transfers need this handle's claim on the interface.
    if (s->claimed_by != h)
        return LIBUSB_ERROR_IO;
    if (endpoint == EP_OUT)
        return s->bulk_out(data, length, transferred);
    if (endpoint == EP_IN)
        return s->bulk_in(lock, data, length, transferred, timeout);
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *h, uint8_t index, unsigned char *data,
                                                   int length)
{
    std::lock_guard<std::mutex> lock(model_mutex());
    Chip *c = h ? chip_of(h->dev) : nullptr;
    if (!c || c->state()->gone)
        return LIBUSB_ERROR_NO_DEVICE;
    std::string text;
    switch (index) {
    case 1: text = MANUFACTURER; break;
    case 2: text = PRODUCT; break;
    case 3: text = c->serial(); break;
    // Unknown indexes stall before the buffer length is checked.
    default: return LIBUSB_ERROR_PIPE;
    }
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Text is cut to length - 1 bytes and NUL-terminated. With length 5 and an 8-character serial,
    // 4 bytes are copied and 4 is returned.
    int n = std::min<int>(int(text.size()), length - 1);
    std::memcpy(data, text.data(), size_t(n));
    data[n] = 0;
    return n;
}

// The asynchronous API: present for libftdi's streaming calls, which the
// D2XX backend does not use.
libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    // The transfer comes back zeroed, with room for the requested isochronous packet descriptors
    // after it.
    size_t size = sizeof(libusb_transfer) + size_t(std::max(iso_packets, 0)) * sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer *>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer *transfer)
{
    if (!transfer)
        return;
    // The buffer is freed only when the caller set LIBUSB_TRANSFER_FREE_BUFFER.
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) && transfer->buffer)
        std::free(transfer->buffer);
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer *)
{
    // Asynchronous submission always fails, so no transfer is ever pending for cancel or event
    // handling.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer *)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context *, struct timeval *)
{
    // No events ever pend, so handling returns at once.
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *, struct timeval *, int *completed)
{
    if (completed)
        *completed = 1;
    return 0;
}

} // extern "C"
