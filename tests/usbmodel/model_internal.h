// Shared by the chip model and the libusb stand-in: the chip's state and the
// one lock that guards the bus and every chip.
#pragma once

#include <deque>
#include <mutex>

#include "usb_model.h"

namespace usbmodel {

std::mutex &model_mutex();
// Waits until the model clock reads t (the caller holds no lock).
void wait_until_ns(int64_t t);

// libusb's result codes, as the chip side reports them.
enum : int {
    USB_OK = 0,
    USB_ERROR_IO = -1,
    USB_ERROR_NO_DEVICE = -4,
    USB_ERROR_NOT_FOUND = -5,
    USB_ERROR_BUSY = -6,
    USB_ERROR_TIMEOUT = -7,
    USB_ERROR_OVERFLOW = -8,
    USB_ERROR_PIPE = -9,
};

const int PACKET_SIZE = 64;
const int STATUS_BYTES = 2;

struct Chip::State {
    SerialPeer *peer = nullptr;
    uint64_t id = 0;      // bus identity, never reused
    uint8_t address = 0;  // on the bus
    bool gone = false;
    int deny_open = 0;
    long unplug_budget = -1;

    bool kernel_driver = true;
    int handles = 0;
    const void *claimed_by = nullptr;
    bool session = false;

    bool divisor_taken = false;
    uint32_t rate = 9600;
    uint16_t line = 0x0008;
    uint8_t latency = 16;

    // Host to serial side, then serial side to host: bytes still on the
    // line (each done at *_next, one frame time apart), then the FIFO the
    // host reads from.
    std::deque<uint8_t> to_serial;
    int64_t to_serial_next = 0;
    int64_t last_delivered = 0;
    std::deque<uint8_t> on_line;
    int64_t on_line_next = 0;
    int64_t line_free = 0;
    std::deque<uint8_t> to_host;
    int64_t last_packet = 0;
    bool framing_error = false;

    std::vector<ControlRequest> log;
    long status_only = 0;

    int64_t frame_ns() const;
    bool matches_peer() const;
    uint8_t on_wire(uint8_t b) const;
    uint8_t line_status() const;
    // Moves bytes along both directions up to time now.
    void tick(int64_t now);
    int64_t next_event(int64_t now) const;
    void lose();
    bool begin_session();
    void end_session();

    int control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char *data,
                uint16_t length);
    int bulk_out(const unsigned char *data, int length, int *transferred);
    // Called with lock held; releases it while the chip waits.
    int bulk_in(std::unique_lock<std::mutex> &lock, unsigned char *data, int length, int *transferred,
                unsigned int timeout_ms);
};

} // namespace usbmodel
