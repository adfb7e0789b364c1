// The emulated reader on the serial side of a model FTDI chip, and a fixture
// that puts both on the model bus behind the libftdi1 backend.
#pragma once

#include <memory>

#include "d2xx_backend.h"
#include "emulator.h"
#include "usb_model.h"

// The emulated reader's byte-level link as the chip's serial peer; its
// virtual clock follows the model's.
class EmuPeer : public usbmodel::SerialPeer
{
public:
    EmuPeer(emu::Device &device, uint32_t baud) : dev(device), rate(baud) {}
    bool attach() override;
    void detach() override;
    bool send(const uint8_t *bytes, size_t n) override;
    long receive(uint8_t *out, size_t max) override;
    bool present() const override;
    uint32_t baud() const override { return rate; }

private:
    void sync() const;
    emu::Device &dev;
    uint32_t rate;
};

// The reader's serial rate: 500,000 baud for the 1.19 firmware, else 1,000,000.
uint32_t reader_baud(const emu::Config &config);

// The model clock as the libftdi1 backend's clock.
const D2xxClock *model_clock();

// One emulated reader behind a model chip whose serial number is the
// reader's, on the model bus for the object's lifetime; the FT_* calls go
// to the libftdi1 backend on the model's clock meanwhile.
class ModelReader
{
public:
    explicit ModelReader(const emu::Config &config = emu::Config());
    ~ModelReader();
    emu::Device &device() { return *dev; }
    emu::Device *operator->() { return dev.get(); }
    usbmodel::Chip &chip() { return *chip_; }
    // libusb contexts and device references taken since the fixture began
    // (0 once the host has given everything back).
    int contexts_held() const { return usbmodel::live_contexts() - contexts_at_start; }
    int devices_held() const { return usbmodel::live_devices() - devices_at_start; }

private:
    int contexts_at_start = usbmodel::live_contexts();
    int devices_at_start = usbmodel::live_devices();
    std::unique_ptr<emu::Device> dev;
    std::unique_ptr<EmuPeer> peer;
    std::unique_ptr<usbmodel::Chip> chip_;
};
