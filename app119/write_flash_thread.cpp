#include "write_flash_thread.h"

#include <cstring>

#include "abstract_port.h"
#include "packet72.h"
#include "result_codes.h"

namespace {

// The run's result for a status answer that ends it: the device's refusal
// (0x0F) is a failure, not a cancel; no answer is a time-out.
int result_of_answer(int answer)
{
    return answer == 0x0F ? RESULT_FAILURE : RESULT_TIMEOUT;
}

} // namespace

void WriteFlashThread::run()
{
    stop_requested.store(false, std::memory_order_relaxed);
    // The stream is this run's; nothing may use it after it is closed.
    FILE *stream = file;
    file = nullptr;
    if (!stream) {
        finish(RESULT_FILE_OPEN, nullptr);
        return;
    }
    int code = start();
    if (code == RESULT_SUCCESS)
        code = send_blocks(stream);
    finish(code, stream);
}

int WriteFlashThread::start()
{
    const uint32_t value = 0x02u | uint32_t(start_bytes[0]) << 8 | uint32_t(start_bytes[1]) << 16;
    for (int tries = 0; tries < TRIES; ++tries) {
        if (!packet72_send_flash_start(port, value, block_count))
            return RESULT_SEND;
        const int answer = port->wait_ack();
        if (answer == 0xAA)
            return RESULT_SUCCESS;
        if (answer != 0xF0)
            return result_of_answer(answer);
    }
    return RESULT_TIMEOUT;
}

int WriteFlashThread::send_blocks(FILE *stream)
{
    const int last_block = block_count - 1;
    const int progress_max = PACKETS_PER_BLOCK * block_count - 1;
    bool stop_sent = false;
    Packet72 packet;
    for (int j = 0; j < block_count; ++j) {
        std::memset(block, 0xFF, sizeof block);
        // A short read (the end of the image) leaves the rest 0xFF.
        const size_t got = fread(block, 1, sizeof block, stream);
        Q_UNUSED(got);
        int k = 0;
        unsigned char command = CMD72_FLASH_DATA;
        int unanswered = 0;
        for (;;) {
            if (stop_requested.load(std::memory_order_relaxed)) {
                command = CMD72_FLASH_LAST;
                stop_sent = true;
            }
            packet72_build_data(&packet, block + Packet72::DATA_SIZE * k, command,
                                (unsigned char)k, (unsigned short)j);
            if (port->write_packet72(&packet) < Packet72::SIZE)
                return RESULT_SEND;
            const int answer = port->wait_ack();
            if (answer == 0xAA) {
                if (stop_sent)
                    return RESULT_CANCELED;
                if (k == PACKETS_PER_BLOCK - 1)
                    break;
                ++k;
                unanswered = 0;
                command = (k == PACKETS_PER_BLOCK - 1 && j == last_block) ? CMD72_FLASH_LAST
                                                                          : CMD72_FLASH_DATA;
                emit set_progress(PACKETS_PER_BLOCK * j + k, progress_max);
            } else if (answer != 0xF0) {
                return result_of_answer(answer);
            } else if (++unanswered == TRIES) {
                // As in the start handshake: a device that keeps answering
                // garbage has timed out.
                return RESULT_TIMEOUT;
            }
        }
    }
    return RESULT_SUCCESS;
}
