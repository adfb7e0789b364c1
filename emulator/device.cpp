// The public Device API: cartridge contents, clock, faults and logs, and the
// byte-level link.
#include "device_state.h"

#include <algorithm>

namespace emu {

// Lets tests and tools inspect and drive the emulated reader: they can read and replace the
// cartridge image and save memory, move the virtual or paced clock, arm one-shot injected
// failures, read the command and call logs, and run a byte-level link session. The Device owns a
// DeviceState through d, allocated here and deleted by the destructor. Most methods lock d->m for
// their whole body, so they serialise with every other user of that state. Clock changes and link
// calls run deliver(), so reply bytes whose time has come are readable at once. link_write and
// link_read only work between link_open and link_close, and link_close writes dirty flash or save
// data through persist().
Device::Device(const Config &config)
    : d(new DeviceState(config))
{
}

Device::~Device()
{
    delete d;
}

const Config &Device::config() const
{
    // Returned without taking the mutex.
    return d->config;
}

std::vector<uint8_t> Device::rom() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->image;
}

void Device::set_rom(const std::vector<uint8_t> &image)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (d->chip) {
        // A flash chip keeps its full capacity. It is erased to 0xFF and the tail of the new image
        // fills the top of the chip, so a 1 MiB image on a 4 MiB chip lands at offsets 0x300000 to
        // 0x3FFFFF.
        std::fill(d->image.begin(), d->image.end(), 0xFF);
        size_t n = std::min(image.size(), d->image.size());
        copy_bytes(d->image.data() + d->image.size() - n, image.data() + image.size() - n, n);
        d->flash_dirty = true;
    } else if (d->config.cart == CartKind::Rom && !image.empty()) {
        // A mask ROM takes the new image's size, capped at the 16 MiB ROM space by keeping the
        // last bytes. An empty image, or any other cart kind, leaves the image unchanged.
        size_t n = std::min<size_t>(image.size(), kRomSpace);
        d->image.assign(image.end() - n, image.end());
    }
}

void Device::set_footer(const uint8_t footer[16])
{
    std::lock_guard<std::mutex> lock(d->m);
    const size_t size = d->image.size();
    if (!size)
        return;
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t x = kRomSpace - 16 + i;
        // The footer is the last 16 bytes of ROM space. A power-of-two image mirrors through the
        // space, so masking gives its own last bytes (0xFFFFF0 masked with 0x7FFFF is 0x7FFF0).
        // Other sizes sit at the top of the space.
        if (is_pow2(size))
            d->image[x & (size - 1)] = footer[i];
        else if (x >= kRomSpace - size)
            d->image[x - (kRomSpace - size)] = footer[i];
    }
    if (d->chip)
        d->flash_dirty = true;
}

std::vector<uint8_t> Device::rom_bank(int bank) const
{
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<uint8_t> v(0x10000);
    // Only the low 8 bits of bank count, so bank 0x1F3 reads bank 0xF3.
    d->read_rom_space(uint32_t(bank & 0xFF) * 0x10000, v.data(), v.size());
    return v;
}

void Device::set_flash_id(const uint8_t id[8])
{
    std::lock_guard<std::mutex> lock(d->m);
    std::memcpy(d->flash_id, id, 8);
}

std::vector<uint8_t> Device::save() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->save;
}

void Device::set_save(const std::vector<uint8_t> &data)
{
    std::lock_guard<std::mutex> lock(d->m);
    // At most the save's own size is copied, and a shorter input leaves the rest unchanged. The
    // save is marked dirty even when nothing was copied.
    copy_bytes(d->save.data(), data.data(), std::min(data.size(), d->save.size()));
    d->save_dirty = true;
}

std::vector<uint8_t> Device::save_window(int bank) const
{
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<uint8_t> v(0x10000);
    d->read_save_window(bank & 0xFF, 0, v.data(), v.size());
    return v;
}

int64_t Device::now_ms() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->now() / 1000;
}

void Device::set_now_ms(int64_t ms)
{
    std::lock_guard<std::mutex> lock(d->m);
    // The paced clock is real time plus an offset, so only the offset moves. The virtual clock is
    // set directly and may go backward.
    if (d->paced())
        d->real_offset_us += ms * 1000 - d->now();
    else
        d->virt_us = ms * 1000;
    d->deliver();
}

void Device::advance_ms(int64_t ms)
{
    std::lock_guard<std::mutex> lock(d->m);
    // Zero or negative steps do nothing, so this never moves time back.
    if (ms <= 0)
        return;
    if (d->paced())
        d->real_offset_us += ms * 1000;
    else
        d->virt_us += ms * 1000;
    d->deliver();
}

void Device::set_erase_ms(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->config.erase_ms = ms;
}

int Device::command_count() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->count;
}

void Device::silence_from_command(int k)
{
    std::lock_guard<std::mutex> lock(d->m);
    // Commands numbered k and later are still logged and counted but not answered; 0 turns this
    // off.
    d->silence_from = k;
}

void Device::short_reply(int k, int missing)
{
    std::lock_guard<std::mutex> lock(d->m);
    // The reply to command k, numbered from 1 as count is, loses its last `missing` bytes.
    d->short_replies[k] = missing;
}

void Device::stray_byte(uint8_t b)
{
    // Locks twice, in now_ms and in receive_at. The stamp, truncated to milliseconds, is never
    // later than now, so the byte is readable at once.
    receive_at(now_ms(), std::vector<uint8_t>{b});
}

void Device::receive_at(int64_t at_ms, const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (bytes.empty())
        return;
    // The bytes become readable all at once (us_per_byte 0) at at_ms. schedule keeps them ordered
    // against the replies.
    d->schedule(Segment{at_ms * 1000, 0, 0, bytes, 0});
    d->deliver();
}

void Device::unplug()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->do_unplug();
}

void Device::plug()
{
    std::lock_guard<std::mutex> lock(d->m);
    // Handles made dead by an unplug stay dead and must be closed before FT_Open works again.
    d->unplugged = false;
}

void Device::unplug_after_command(int k)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->unplug_after = k;
}

void Device::answer72(uint8_t status, int n)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->fault_status = status;
    // Negative counts are clamped to 0.
    d->fault_answers = std::max(0, n);
}

void Device::acknowledge72(uint8_t command, int reply)
{
    std::lock_guard<std::mutex> lock(d->m);
    // A later call for the same command replaces the earlier reply.
    d->acks72[command] = reply;
}

void Device::stop_stream_after(int k)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->stream_limit = std::max(0, k);
}

void Device::short_write(int nth, DWORD count)
{
    std::lock_guard<std::mutex> lock(d->m);
    // Resets the call counter, so nth counts FT_Write calls from this point on.
    d->write_calls = 0;
    d->short_write_nth = std::max(0, nth);
    d->short_write_count = count;
}

void Device::fail_flash_writes(int nth, int count)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->flash_writes = 0;
    d->fail_writes_from = nth;
    // nth below 1 disables this by leaving no failures to count.
    d->fail_writes_count = nth >= 1 ? std::max(0, count) : 0;
}

void Device::fail_call(const std::string &call, int nth)
{
    std::lock_guard<std::mutex> lock(d->m);
    // nth below 1 is ignored and keeps any earlier setting.
    if (nth >= 1)
        d->failing[call] = nth;
}

void Device::set_pending(DWORD rx, DWORD tx)
{
    std::lock_guard<std::mutex> lock(d->m);
    // Both values are used up by the next FT_Open: rx zero bytes become readable and tx becomes
    // the handle's transmit count.
    d->pending_rx = rx;
    d->pending_tx = tx;
}

void Device::set_extra_devices(const std::vector<std::string> &serials)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->extra = serials;
}

Device::LinkSettings Device::link_settings() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->settings;
}

std::vector<Device::Command> Device::commands() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->commands;
}

std::vector<std::string> Device::calls() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return std::vector<std::string>(d->calls.begin(), d->calls.end());
}

void Device::clear_log()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->commands.clear();
    d->calls.clear();
}

int Device::open_handles() const
{
    std::lock_guard<std::mutex> lock(d->m);
    // Dead handles are counted until they are closed.
    return int(d->handles.size());
}

bool Device::link_open()
{
    std::lock_guard<std::mutex> lock(d->m);
    // Refused while unplugged, while a session is already open, or while any live D2XX handle
    // exists. Dead handles do not block it.
    if (d->unplugged || d->link_session)
        return false;
    for (const auto &h : d->handles)
        if (!h.dead)
            return false;
    d->link_session = true;
    // Drops any partial frame left from an earlier user.
    d->frame_fill = 0;
    return true;
}

void Device::link_close()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->link_session = false;
    d->persist();
}

bool Device::link_write(const uint8_t *bytes, size_t n)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (d->unplugged || !d->link_session)
        return false;
    // Delivering first empties pending when it can, so replies queued by this write may go
    // straight into rx without overtaking older bytes.
    d->deliver();
    d->host_write(bytes, n);
    // May unplug the device once an answer armed by unplug_after_command has been read.
    d->end_of_call();
    return true;
}

long Device::link_read(uint8_t *out, size_t max)
{
    std::lock_guard<std::mutex> lock(d->m);
    // -1 tells a closed or unplugged link apart from a read that found no bytes.
    if (d->unplugged || !d->link_session)
        return -1;
    d->deliver();
    long got = long(d->take(out, max));
    d->end_of_call();
    return got;
}

bool Device::plugged() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return !d->unplugged;
}

} // namespace emu
