// A model of an FT232-class USB serial chip on a model USB bus, behind our
// own libusb-1.0 stand-in (libusb_standin.cpp). Test processes that link the
// stand-in reach these chips through the unchanged libftdi1 and the D2XX
// backend over it.
//
// The chip answers libftdi's vendor control requests and records them, runs
// its serial side at the rate its baud-rate divisor gives, and sends bulk-IN
// packets of up to 64 bytes, each starting with two modem-status bytes: a
// full packet once 62 data bytes are waiting, a short one (down to the two
// status bytes alone) when the latency timer expires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usbmodel {

// The device on the chip's serial side.
class SerialPeer
{
public:
    virtual ~SerialPeer() = default;
    // The host has claimed the chip: a session begins (false: the peer is gone).
    virtual bool attach() = 0;
    virtual void detach() = 0;
    // Bytes that came out of the chip's serial transmitter; false once gone.
    virtual bool send(const uint8_t *bytes, size_t n) = 0;
    // Bytes the peer has sent by now, at most max; -1 once gone.
    virtual long receive(uint8_t *out, size_t max) = 0;
    virtual bool present() const = 0;
    // The peer's serial rate and frame (8N1 is 0x0008 in the chip's line word).
    virtual uint32_t baud() const = 0;
};

// The model's clock, in nanoseconds. Virtual (the default): it moves only when
// the chip waits, straight to the next thing that happens. Real: the host's
// steady clock, and waits sleep.
enum class ClockMode { Virtual, Real };
void set_clock_mode(ClockMode mode);
int64_t now_ns();
// Lets ms milliseconds pass (jumps on the virtual clock).
void sleep_ms(uint32_t ms);
int64_t now_ms();

struct ControlRequest {
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    int64_t at_ns;
};

// Vendor requests of the chip.
enum : uint8_t {
    REQ_RESET = 0x00,
    REQ_MODEM_CTRL = 0x01,
    REQ_FLOW_CTRL = 0x02,
    REQ_BAUD_RATE = 0x03,
    REQ_DATA = 0x04,
    REQ_POLL_MODEM_STATUS = 0x05,
    REQ_LATENCY_TIMER = 0x09,
    REQ_GET_LATENCY_TIMER = 0x0A,
};
// Values of REQ_RESET: the whole serial engine, the FIFO of bytes from the
// host to the serial side, the FIFO of bytes from the serial side to the host.
enum : uint16_t { RESET_SIO = 0, RESET_HOST_TO_SERIAL = 1, RESET_SERIAL_TO_HOST = 2 };

// The serial rate that a divisor (request value, index) gives on an FT232R or
// FT232BM (3 MHz base clock, eighths of a step), 0 for a divisor the chip
// does not take.
uint32_t baud_of_divisor(uint16_t value, uint16_t index);

class Chip
{
public:
    struct Ids {
        uint16_t vendor = 0x0403;
        uint16_t product = 0x6001;
        uint16_t release = 0x0600; // FT232R
    };
    Chip(SerialPeer *peer, std::string serial, Ids ids);
    Chip(SerialPeer *peer, std::string serial) : Chip(peer, std::move(serial), Ids()) {}
    ~Chip();
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    const std::string &serial() const { return serial_; }
    const Ids &ids() const { return ids_; }

    // Settings the host has made.
    uint32_t baud() const;             // rate of the last divisor, 0 if none taken
    uint16_t line() const;             // last data-characteristics word
    uint8_t latency_ms() const;
    std::vector<ControlRequest> requests() const;
    void clear_requests();

    // USB side.
    bool kernel_driver_bound() const;
    int open_handles() const;
    bool claimed() const;
    // Packets sent with the two status bytes alone.
    long status_only_packets() const;
    // Bytes waiting in the chip for the host (after the serial line).
    size_t waiting_for_host() const;

    // Faults.
    void deny_open(int libusb_error);     // libusb_open fails with this code (0: opens)
    void unplug_after_bytes(long n);      // gone once n more data bytes have reached the host
    void unplug();

    struct State;
    State *state() const { return s; }

private:
    std::string serial_;
    Ids ids_;
    State *s;
};

// The bus: chips are listed in the order they were attached. A chip must be
// detached before it is destroyed.
void attach(Chip *chip);
void detach(Chip *chip);

// Open contexts and device references the host still holds (0 when libftdi
// has released everything).
int live_contexts();
int live_devices();

} // namespace usbmodel
