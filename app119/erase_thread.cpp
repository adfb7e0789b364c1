/*
 * Runs the erase command on the worker thread. It builds the packet from erase_bytes and writes
 * it. It then polls wait_ack until it gets 0xAA, a stop request arrives, or WAIT_SECONDS pass on
 * FTX_Seconds' clock.
 */
#include "erase_thread.h"

#include <cstring>

#include "abstract_port.h"
#include "ftd2xx.h"
#include "packet72.h"
#include "result_codes.h"

void EraseThread::run()
{
    Packet72 packet;
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    packet.bytes[0] = 0x55;
    packet.bytes[1] = CMD72_ERASE;
    std::memcpy(packet.bytes + 2, erase_bytes, sizeof erase_bytes);
    packet72_seal(&packet);
    // Cleared before sending, so a stop left from an earlier run does not cancel this one.
    stop_requested.store(false, std::memory_order_relaxed);

    if (port->write_packet72(&packet) < Packet72::SIZE) {
        finish(RESULT_SEND, nullptr);
        return;
    }
    const long t0 = FTX_Seconds();
    for (;;) {
        if (stop_requested.load(std::memory_order_relaxed)) {
            finish(RESULT_CANCELED, nullptr);
            return;
        }
        // 0x0F, 0xF0 and silence are passed over: the chip is still busy.
        if (port->wait_ack() == 0xAA) {
            port->close();
            emit set_progress(1, 1);
            finish(RESULT_SUCCESS, nullptr);
            return;
        }
        const long elapsed = FTX_Seconds() - t0;
        // Progress starts only after the first whole second, shown as elapsed seconds out of
        // WAIT_SECONDS.
        if (elapsed != 0)
            emit set_progress(int(elapsed), WAIT_SECONDS);
        if (elapsed >= WAIT_SECONDS)
            break;
    }
    emit set_progress(1, 1);
    finish(RESULT_TIMEOUT, nullptr);
}
