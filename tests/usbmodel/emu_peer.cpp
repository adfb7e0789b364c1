/*
 * Connects the emulated reader's byte link to the chip model as its serial peer, and builds the
 * fixture around it. Each link call first brings the device's clock up to the model clock.
 * ModelReader creates the device, peer and chip in that order, puts the chip on the model bus, and
 * routes the D2XX calls through the libftdi1 backend on the model clock until it is destroyed.
 */
#include "emu_peer.h"

bool EmuPeer::attach()
{
    sync();
    return dev.link_open();
}

void EmuPeer::detach()
{
    dev.link_close();
}

bool EmuPeer::send(const uint8_t *bytes, size_t n)
{
    sync();
    return dev.link_write(bytes, n);
}

long EmuPeer::receive(uint8_t *out, size_t max)
{
    sync();
    return dev.link_read(out, max);
}

bool EmuPeer::present() const
{
    return dev.plugged();
}

void EmuPeer::sync() const
{
    int64_t ms = usbmodel::now_ms();
    // The clock only moves forward: a device clock already ahead of the model is left as is.
    if (ms > dev.now_ms())
        dev.set_now_ms(ms);
}

uint32_t reader_baud(const emu::Config &config)
{
    return config.firmware == 0x0119 ? 500000 : 1000000;
}

namespace {

int64_t clock_now_ms()
{
    return usbmodel::now_ms();
}

void clock_sleep_ms(DWORD ms)
{
    usbmodel::sleep_ms(ms);
}

const D2xxClock clock_of_model = {clock_now_ms, clock_sleep_ms};

} // namespace

const D2xxClock *model_clock()
{
    return &clock_of_model;
}

ModelReader::ModelReader(const emu::Config &config)
    : dev(new emu::Device(config)),
      peer(new EmuPeer(*dev, reader_baud(config))),
      chip_(new usbmodel::Chip(peer.get(), config.serial))
{
    usbmodel::attach(chip_.get());
    d2xx_set_backend(d2xx_ftdi_backend());
    d2xx_ftdi_set_clock(model_clock());
}

ModelReader::~ModelReader()
{
    d2xx_set_backend(nullptr);
    d2xx_ftdi_set_clock(nullptr);
    usbmodel::detach(chip_.get());
}
